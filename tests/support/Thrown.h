#pragma once
#include <string>

// The message of the exception of class E that call throws; empty when it throws none.
template <class E, class TCall>
std::string ThrownMessage(TCall call) {
  try {
    call();
  } catch (const E& e) {
    return e.Message();
  }
  return {};
}
