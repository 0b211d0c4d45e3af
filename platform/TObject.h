#pragma once

// Root of the classes that tag session-log lines with their own name. The name is the class's
// name in the system (never a compiler-mangled one).
class TObject {
 public:
  virtual ~TObject() = default;
  virtual const char* ClassName() const = 0;
};

#define OV_CLASS_NAME(Name)                \
  const char* ClassName() const override { \
    return #Name;                          \
  }
