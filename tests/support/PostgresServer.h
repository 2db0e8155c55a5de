#pragma once
// A real PostgreSQL server for the database tests (tests/support/pg-cluster): a
// private cluster on 127.0.0.1 with a password role, and per-test databases copied
// from a template that holds the image schema. Tests connect over TCP with the
// password, as a user would; the helpers below use the trusted Unix socket.
//
// pq:// URLs carry no port, so PGPORT (libpq's own default) is set to the
// server's port while a TestDatabase lives.

#include "tests/support/HttpServers.h"

#include <memory>
#include <string>

namespace testsupport {

struct PgServerInfo {
  std::string cluster; // the cluster's folder
  std::string socket;  // its Unix socket folder
  int port = 0;
  std::string user, password, templateDatabase;
};

// Starts a private cluster of its own; stop() or the destructor ends it.
class PostgresCluster {
public:
  PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;
  ~PostgresCluster();

  const PgServerInfo& info() const { return info_; }
  // Stops the server at once (fast shutdown: open sessions are ended).
  void stop();

private:
  TempFolder state_;
  PgServerInfo info_;
};

// The server started by the CTest fixture (KALVORA_PG_STATE names its state
// folder), or, when the suite runs on its own, one started for this process.
const PgServerInfo& sharedPostgres();

// A database copied from the template; dropped by the destructor.
class TestDatabase {
public:
  explicit TestDatabase(const PgServerInfo& server = sharedPostgres());
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase();

  const std::string& name() const { return name_; }
  const PgServerInfo& server() const { return server_; }
  // "pq://PASSWORD:USER@127.0.0.1/NAME/" + tail, e.g. tail "panorama/1".
  std::string url(const std::string& tail) const;
  // Runs SQL as the password role (the owner of the schema) and returns the first column of the
  // first row ("" when there is none or it is NULL).
  std::string query(const std::string& sql) const;
  // pg_dump of the whole database (schema and data), for before/after comparisons.
  std::string dump() const;
  // Sessions of this database that wait for a lock now: a read blocked by a TableLock.
  int sessionsWaitingForLocks() const;

private:
  PgServerInfo server_;
  std::string name_;
};

// A login role of its own, named `name` with `password` (both may hold any
// character), that has the password role's rights; dropped by the destructor.
// Roles belong to the whole server: make the name unique (the process id).
class TestRole {
public:
  TestRole(const PgServerInfo& server, std::string name, const std::string& password);
  TestRole(const TestRole&) = delete;
  TestRole& operator=(const TestRole&) = delete;
  ~TestRole();

  const std::string& name() const { return name_; }

private:
  PgServerInfo server_;
  std::string name_;
};

// Another session that holds "LOCK TABLE <table> IN ACCESS EXCLUSIVE MODE" in an
// open transaction while the object lives, so that every statement on the table
// waits. The destructor ends the session and with it the lock, however the test
// ends; so does the server after `holdAtMost`, so that a statement that ought to
// have given up long before cannot keep its test waiting for ever.
class TableLock {
public:
  TableLock(const TestDatabase& database, const std::string& table, int holdAtMostSeconds = 20);
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  ~TableLock();

private:
  struct Session;
  std::unique_ptr<Session> session_;
};

// The process's standard output while it lives (for checking informational lines).
class CapturedStdout {
public:
  CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  ~CapturedStdout();
  std::string text();

private:
  int saved_ = -1;
  TempFolder folder_;
  std::string file_;
  bool done_ = false;
};

} // namespace testsupport
