#pragma once
// A base that forbids copies: sources, sinks and compressions hold open files,
// connections and threads that a copy would share without knowing.

class Noncopyable {
public:
  Noncopyable() = default;
  Noncopyable(const Noncopyable&) = delete;
  Noncopyable& operator=(const Noncopyable&) = delete;

protected:
  ~Noncopyable() = default;
};
