#pragma once
// The ZIP packages of the unpack tests, made with the zip program when the tests are built (see
// make_unpack_packages.py); entries with the password 6382 unless said otherwise.
#include <string_view>

// bin/dockrelay "new program" (mode 755, 2001-02-03 04:05:06 local time), docs/notes/readme.txt
// "read me" and top.txt "top", with the folders bin/, docs/ and docs/notes/ as entries too.
extern const std::string_view LayoutPackage;
// wrongpass.txt "new wrongpass" with the password 9999; good.txt "new good"; logs, a file; and
// damaged.txt, 4096 times "D", stored without compression or password.
extern const std::string_view FailingPackage;
// linked.txt "inside".
extern const std::string_view LinkedPackage;
