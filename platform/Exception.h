#pragma once
#include <exception>
#include <string>

// The common base of every failure the system raises. Each class reports its own name at run time
// (logs and error reports print it), so a subclass always overrides ClassName.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  virtual const char* ClassName() const { return "Exception"; }
  const std::string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

#define OV_DECLARE_EXCEPTION(Name, Base)                     \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

// A failure of an operating-system call.
OV_DECLARE_EXCEPTION(EOSError, Exception);
// A failure reading or writing a file.
OV_DECLARE_EXCEPTION(EInOutError, Exception);
// A registry value that cannot be read or written as a string.
OV_DECLARE_EXCEPTION(ERegistryException, Exception);
// A transfer that failed or was answered with an error status.
OV_DECLARE_EXCEPTION(EHttpError, Exception);
// A consistency check that failed; the message carries the source location.
OV_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// The name to print for any caught exception: ours report their own, others a neutral one.
inline const char* ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

// Raises EAssertionFailed with the message, the unit name (e.g. "common\fileMover") and the line.
[[noreturn]] void RaiseAssertion(const std::string& message, const char* unit, int line);
