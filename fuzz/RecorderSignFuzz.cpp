// recorders.sign through the detector, from any bytes: nothing crashes, every kept line is one
// line of native text without NUL, and a drive is only ever named by a model a kept line spells.
#include <cstdlib>
#include <string>

#include "common/recorderDetect.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeDrives.h"
#include "platform/fake/FakeFileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFakeClock clock;
  TFakeFileSystem files(&clock);
  TFakeDrives drives;
  // Two recorders with the folders signature lines name most often, one of the seeds' capacity.
  files.DefineContents({{"/e/VOICE/"}, {"/e/DICT/"}, {"/f/VOICE/"}, {"/f/DSS/"}});
  drives.Drives['E'] = TFakeDrive{"/e/", true, 1023410176};
  drives.Drives['F'] = TFakeDrive{"/f/", true, 7};
  files.WriteFile("/recorders.sign", std::string(reinterpret_cast<const char*>(data), size));

  TRecorderDetect detect(files, drives, "/recorders.sign");
  for (const std::string& line : detect.Signatures.Lines)
    if (line.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) std::abort();
  for (int i = 0; i < detect.Recorders.Count(); ++i) {
    const std::string model = detect.Recorders.ValueFromIndex(i);
    bool spelled = false;
    for (const std::string& line : detect.Signatures.Lines) {
      const std::vector<std::string> items = SplitCommaText(line);
      spelled = spelled || (!items.empty() && items[0] == model);
    }
    if (!spelled) std::abort();
  }
  return 0;
}
