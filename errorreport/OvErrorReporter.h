#pragma once
#include <exception>
#include <string>

// Writes error reports: one small XML file per unexpected failure in the logs folder of
// WritePlaces(), which the error-report uploader delivers later.
class TOvErrorReporter {
 public:
  // Writes the report of failure (none: nullptr) with the caller's context comment as
  // logs/<id>.overror, then starts the uploader. Never throws: a report that cannot be written is
  // lost, and the uploader is still started so that earlier reports can leave.
  static void ReportError(const std::exception* failure, const std::string& comment);

  // "err_" + program label + "_" + AppVersion + "_" + YYYYMMDD.HHNNSS of now + "." + a random
  // number from 1024 to 2047.
  static std::string NewReportId();
};
