#pragma once
// How long reading from a server may take: connecting, one database statement,
// one download, and how slowly a download may trickle. The defaults leave room
// for a slow VPN; each limit can be changed in the environment, in whole seconds
// (bytes per second for the speed), where 0 turns the limit off:
//
//   KALVORA_CONNECT_TIMEOUT    10   making a connection to a database or web server
//   KALVORA_READ_TIMEOUT       30   one database statement (a tile, the image row)
//   KALVORA_DOWNLOAD_TIMEOUT   60   one download (a tile file) from start to end
//   KALVORA_LOW_SPEED_LIMIT  1024   a download slower than this many bytes per second
//   KALVORA_LOW_SPEED_TIME     15     for this many seconds in a row is given up
//
// Sources read the environment once, when they are opened, so that a bad value
// is reported there, with the image, and never half-way through loading.
//
// Threads: a plain value. fromEnvironment reads the environment, which no other
// thread may change at the same time (setenv is not thread-safe).

#include <string>

struct ServerTimeouts {
  static constexpr const char* connectVariable = "KALVORA_CONNECT_TIMEOUT";
  static constexpr const char* readVariable = "KALVORA_READ_TIMEOUT";
  static constexpr const char* downloadVariable = "KALVORA_DOWNLOAD_TIMEOUT";
  static constexpr const char* lowSpeedLimitVariable = "KALVORA_LOW_SPEED_LIMIT";
  static constexpr const char* lowSpeedTimeVariable = "KALVORA_LOW_SPEED_TIME";

  // Largest values taken: a day, and a gigabyte per second.
  static constexpr long maximumSeconds = 86400;
  static constexpr long maximumBytesPerSecond = 1000000000;

  long connectSeconds = 10;
  long readSeconds = 30;
  long downloadSeconds = 60;
  long lowSpeedBytesPerSecond = 1024;
  long lowSpeedSeconds = 15;

  // The defaults, changed by those of the variables above that are set and not
  // empty. A value that is not a whole number from 0 to the maximum throws
  // EInvalidParameter naming the variable, its value and what it must be.
  static ServerTimeouts fromEnvironment();
};

// "30 s": how messages give a limit.
std::string secondsText(long seconds);
