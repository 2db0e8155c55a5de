#pragma once
// Every failure in KalvoraViewer travels as an exception whose only payload is a
// finished, human-readable message. Callers show what() unchanged, so every text
// built here must already be complete.

#include <exception>
#include <ostream>
#include <sstream>
#include <string>

// Tag that selects the prefixing constructors: "<prefix>: <detail>."
struct PrefixDetail {};
inline constexpr PrefixDetail prefixDetail{};

class StringifiedException : public std::exception {
public:
  // The stream's accumulated text becomes the message. Accepts the result of
  // `std::ostringstream() << ...` as well as a named string stream.
  explicit StringifiedException(const std::ostream& message);
  // A null pointer gives an empty message.
  explicit StringifiedException(const char* message);
  StringifiedException(const StringifiedException&) = default;
  StringifiedException& operator=(const StringifiedException&) = default;
  ~StringifiedException() override;

  const char* what() const noexcept override;

protected:
  StringifiedException(const char* prefix, const std::ostream& detail);

private:
  std::string message;
};

// Reads the text written so far into a string stream (empty for other streams).
std::string streamText(const std::ostream& stream);
// `text` ended as a sentence: a "." is added unless it already ends in ".", "!"
// or "?", so that a message built around another message never ends in "..".
std::string fullStop(const std::string& text);

#define KALVORA_PREFIXED_EXCEPTION(Name)                                                           \
  class Name : public StringifiedException {                                                       \
  public:                                                                                          \
    static const char* const prefix;                                                               \
    explicit Name(const std::ostream& message) : StringifiedException(message) {}                  \
    Name(PrefixDetail, const std::ostream& detail) : StringifiedException(prefix, detail) {}       \
    Name(const Name&) = default;                                                                   \
    Name& operator=(const Name&) = default;                                                        \
    ~Name() override;                                                                              \
  }

// Broken internal invariants and failing window-system calls.
KALVORA_PREFIXED_EXCEPTION(EInternalError);
// Texts and values that the program cannot accept (pixel formats, compressions).
KALVORA_PREFIXED_EXCEPTION(EInvalidParameter);
// Containers, compressions, files, URLs and databases.
KALVORA_PREFIXED_EXCEPTION(EIosFailure);

// Semaphores and mutexes. Its plain texts come from the system.
class ESynchronization : public StringifiedException {
public:
  static const char* const prefix;
  explicit ESynchronization(const char* message) : StringifiedException(message) {}
  ESynchronization(PrefixDetail, const std::ostream& detail)
      : StringifiedException(prefix, detail) {}
  ESynchronization(const ESynchronization&) = default;
  ESynchronization& operator=(const ESynchronization&) = default;
  ~ESynchronization() override;
};

#undef KALVORA_PREFIXED_EXCEPTION

class ETimeout : public StringifiedException {
public:
  explicit ETimeout(const std::ostream& message) : StringifiedException(message) {}
  ETimeout(const ETimeout&) = default;
  ETimeout& operator=(const ETimeout&) = default;
  ~ETimeout() override;
};

class EStringConversionError : public StringifiedException {
public:
  explicit EStringConversionError(const std::ostream& message) : StringifiedException(message) {}
  EStringConversionError(const EStringConversionError&) = default;
  EStringConversionError& operator=(const EStringConversionError&) = default;
  ~EStringConversionError() override;
};

// Failures of external processes, rendering contexts and invalid ids handed to the viewer.
class Eyae : public StringifiedException {
public:
  explicit Eyae(const std::ostream& message) : StringifiedException(message) {}
  explicit Eyae(const char* message) : StringifiedException(message) {}
  Eyae(const Eyae&) = default;
  Eyae& operator=(const Eyae&) = default;
  ~Eyae() override;
};

// Signals that a background task was asked to stop; carries no text of its own.
class ETerminated : public std::exception {
public:
  static const char* const text;
  ETerminated() = default;
  ETerminated(const ETerminated&) = default;
  ETerminated& operator=(const ETerminated&) = default;
  ~ETerminated() override;
  const char* what() const noexcept override;
};

// The three-line text of a broken invariant.
std::string internalErrorText(const char* function, const char* file, long line);

// Placed at the top of a function: when `condition` does not hold, throws
// EInternalError naming `function` (written out, qualified), the source file and line.
#define KALVORA_CHECK(condition, function)                                                         \
  do {                                                                                             \
    if (!(condition))                                                                              \
      throw EInternalError(std::ostringstream()                                                    \
                           << internalErrorText((function), __FILE__, __LINE__));                  \
  } while (false)

enum LogLevel { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3 };

// One time-stamped line on standard output: "<time> <LEVEL>: <text>".
void logMessage(LogLevel level, const std::string& text);
const char* logLevelName(LogLevel level);

// The system's text for an errno value, in the user's language; empty when the
// system has no text for the code.
std::string systemErrorText(int code);
std::string lastSystemErrorText();

// "major.minor.patch" of this build.
std::string moduleVersionText();
