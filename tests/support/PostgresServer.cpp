/*
 * Gets tests a PostgreSQL server through a shell script and builds throwaway databases, roles,
 * table locks and captured output for them. The script's state folder holds server.env, which
 * readState turns into the PgServerInfo that connections are made from. Administrative statements
 * run as postgres in the postgres database, because a database can not be dropped from a session
 * inside it, while query logs in as the password role. Objects undo in their destructors what
 * their constructors set up, and databases and roles ignore errors there, as the server may have
 * stopped first.
 */
#include "tests/support/PostgresServer.h"

#include <pqxx/pqxx>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

namespace {
std::map<std::string, std::string> readEnvFile(const std::string& path) {
  std::ifstream file(path);
  if (!file)
    throw std::runtime_error("no PostgreSQL server state in '" + path + "'");
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    // Splits at the first '=' so that a value may hold more of them: "A=b=c" gives A the value
    // "b=c". Lines without one are skipped.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

PgServerInfo readState(const std::string& folder) {
  auto values = readEnvFile(folder + "/server.env");
  // A key missing from the file reads as "", and a missing port as 0, without an error here.
  PgServerInfo info;
  info.cluster = values["KALVORA_PG_CLUSTER"];
  info.socket = values["KALVORA_PG_SOCKET"];
  info.port = std::atoi(values["KALVORA_PG_PORT"].c_str());
  info.user = values["KALVORA_PG_USER"];
  info.password = values["KALVORA_PG_PASSWORD"];
  info.templateDatabase = values["KALVORA_PG_TEMPLATE"];
  return info;
}

void runScript(const std::string& arguments) {
  const std::string command = std::string("bash ") + KALVORA_PG_CLUSTER_SCRIPT + " " + arguments;
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

// Over the Unix socket, where every role is trusted.
std::string socketOptions(const PgServerInfo& server, const std::string& database,
                          const std::string& user = "postgres") {
  return "host=" + server.socket + " port=" + std::to_string(server.port) + " user=" + user +
         " dbname=" + database;
}
} // namespace

PostgresCluster::PostgresCluster() {
  runScript("start " + state_.path() + " " + KALVORA_SCHEMA_FILE);
  info_ = readState(state_.path());
}

// An explicit stop() is followed by this one, so the script's stop must also succeed on a stopped
// cluster.
PostgresCluster::~PostgresCluster() { stop(); }

void PostgresCluster::stop() { runScript("stop " + state_.path()); }

const PgServerInfo& sharedPostgres() {
  static const PgServerInfo info = [] {
    if (const char* state = std::getenv("KALVORA_PG_STATE"))
      return readState(state);
    // Static, so that a server started here outlives this call and runs until the process exits.
    static PostgresCluster own;
    return own.info();
  }();
  return info;
}

TestDatabase::TestDatabase(const PgServerInfo& server) : server_(server) {
  static std::atomic<int> counter{0};
  // The process id keeps test programs that share a server apart, the counter the databases of one
  // program: test_4321_0, then test_4321_1.
  name_ = "test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  pqxx::connection admin(socketOptions(server_, "postgres"));
  // CREATE DATABASE is refused inside a transaction block, hence nontransaction.
  pqxx::nontransaction work(admin);
  // PostgreSQL can not copy a template while another session is connected to it, so tests must not
  // connect to the template itself.
  work.exec("CREATE DATABASE " + work.quote_name(name_) + " TEMPLATE " +
            work.quote_name(server_.templateDatabase) + " OWNER " + work.quote_name(server_.user));
  ::setenv("PGPORT", std::to_string(server_.port).c_str(), 1);
}

TestDatabase::~TestDatabase() {
  try {
    pqxx::connection admin(socketOptions(server_, "postgres"));
    pqxx::nontransaction work(admin);
    // FORCE ends sessions still open on the database, which would otherwise make the drop fail
    // unnoticed in the catch below.
    work.exec("DROP DATABASE IF EXISTS " + work.quote_name(name_) + " WITH (FORCE)");
  } catch (const std::exception&) {
    // A stopped server takes its databases with it.
  }
}

std::string TestDatabase::url(const std::string& tail) const {
  return "pq://" + server_.password + ":" + server_.user + "@127.0.0.1/" + name_ + "/" + tail;
}

std::string TestDatabase::query(const std::string& sql) const {
  pqxx::connection connection(socketOptions(server_, name_, server_.user));
  // Without a transaction a changing statement takes effect at once, visible to other sessions
  // when this returns.
  pqxx::nontransaction work(connection);
  const pqxx::result result = work.exec(sql);
  if (result.empty() || result.columns() == 0 || result[0][0].is_null())
    return "";
  return result[0][0].as<std::string>();
}

std::string TestDatabase::dump() const {
  const std::string command = "/usr/lib/postgresql/15/bin/pg_dump -h " + server_.socket + " -p " +
                              std::to_string(server_.port) + " -U postgres " + name_;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("can not run pg_dump");
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, n);
  // A pg_dump that fails midway has already delivered some text; its exit status keeps a partial
  // dump from being returned as a whole one.
  if (::pclose(pipe) != 0)
    throw std::runtime_error("pg_dump failed");
  return text;
}

TestRole::TestRole(const PgServerInfo& server, std::string name, const std::string& password)
    : server_(server), name_(std::move(name)) {
  pqxx::connection admin(socketOptions(server_, "postgres"));
  pqxx::nontransaction work(admin);
  // The name is quoted as an identifier and the password as a string literal, which lets both hold
  // quotes and spaces.
  work.exec("CREATE ROLE " + work.quote_name(name_) + " LOGIN PASSWORD " + work.quote(password) +
            " IN ROLE " + work.quote_name(server_.user));
}

TestRole::~TestRole() {
  try {
    pqxx::connection admin(socketOptions(server_, "postgres"));
    pqxx::nontransaction work(admin);
    work.exec("DROP ROLE IF EXISTS " + work.quote_name(name_));
  } catch (const std::exception&) {
    // A stopped server takes its roles with it.
  }
}

int TestDatabase::sessionsWaitingForLocks() const {
  // The name can stand between plain quotes because the constructor builds it from letters, digits
  // and underscores.
  return std::atoi(query("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + name_ +
                         "' AND wait_event_type = 'Lock'")
                       .c_str());
}

struct TableLock::Session {
  pqxx::connection connection;
  // Declared after the connection it uses, so it is destroyed first and rolls back while the
  // connection still exists.
  pqxx::work work{connection};
  explicit Session(const std::string& options) : connection(options) {}
};

TableLock::TableLock(const TestDatabase& database, const std::string& table, int holdAtMostSeconds)
    : session_(std::make_unique<Session>(socketOptions(database.server(), database.name()))) {
  // In milliseconds: 20 seconds become 20000. It is set before the lock is taken, since the
  // session sits idle in its transaction from then on.
  session_->work.exec("SET idle_in_transaction_session_timeout = " +
                      std::to_string(holdAtMostSeconds * 1000));
  // This mode blocks even a plain SELECT. The table is quoted as one identifier, so it takes a
  // bare name, not "schema.table".
  session_->work.exec("LOCK TABLE " + session_->work.quote_name(table) +
                      " IN ACCESS EXCLUSIVE MODE");
}

// The transaction is rolled back and the connection closed: the lock goes with
// them (libpqxx notes it when the server has ended the session already).
TableLock::~TableLock() = default;

CapturedStdout::CapturedStdout() : file_(folder_.file("stdout")) {
  // What was buffered before the capture must reach the old output, not the file.
  std::cout.flush();
  std::fflush(stdout);
  saved_ = ::dup(1);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
}

CapturedStdout::~CapturedStdout() { text(); }

// The first call ends the capture and puts the old output back; later calls only read the file
// again.
std::string CapturedStdout::text() {
  if (!done_) {
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    done_ = true;
  }
  return readFileBytes(file_);
}

} // namespace testsupport
