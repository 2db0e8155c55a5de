#pragma once
// The objects drawn over the images (icons, measured points and lines), each under
// an id of its own. Ids count from 1; a new object gets the lowest id not in use.
// Owns the objects; GUI thread only.

#include <cstddef>
#include <list>
#include <map>
#include <memory>

class Object;

class ObjectRegistry {
public:
  using Entries = std::map<int, std::unique_ptr<Object>>;

  ObjectRegistry();
  ObjectRegistry(const ObjectRegistry&) = delete;
  ObjectRegistry& operator=(const ObjectRegistry&) = delete;
  ~ObjectRegistry();

  // Takes the object over, sets its id and returns it.
  int add(std::unique_ptr<Object> object);
  // False when no object has the id.
  bool remove(int id);
  void clear();
  // Null when no object has the id.
  Object* find(int id) const;
  // Null also when the object is not a T.
  template <typename T> T* find(int id) const { return dynamic_cast<T*>(find(id)); }
  // Ids of the objects that window pixel (x, y) hits as they were last drawn,
  // highest first.
  std::list<int> hitAt(int x, int y) const;

  std::size_t count(int id) const { return entries.count(id); }
  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  // In the order of their ids.
  Entries::const_iterator begin() const { return entries.begin(); }
  Entries::const_iterator end() const { return entries.end(); }

private:
  Entries entries;
};
