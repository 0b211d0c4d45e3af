#pragma once
// The ZIP packages of the unpack tests, made with the zip program when the tests are built (see
// make_unpack_packages.py); entries with the password 6382 unless said otherwise.
#include <string>
#include <string_view>
#include <vector>

// bin/dockrelay "new program" (mode 755, 2001-02-03 04:05:06 local time), docs/notes/readme.txt
// "read me" and top.txt "top", with the folders bin/, docs/ and docs/notes/ as entries too.
extern const std::string_view LayoutPackage;
// good.txt "new good", then an entry that cannot be installed: wrongpass.txt with the password
// 9999; damaged.txt, 4096 times "D", stored without compression or password; logs, a file.
extern const std::string_view WrongPasswordPackage;
extern const std::string_view DamagedPackage;
extern const std::string_view FileOverFolderPackage;
// stored.txt "stored and enciphered", stored; deflated.txt 400 times "deflated and enciphered,
// line after line\n", deflated.
extern const std::string_view EncipheredPackage;
// linked.txt "inside".
extern const std::string_view LinkedPackage;
// Names that could point outside the program folder, or to another file than their own.
extern const std::vector<std::string> RefusedNames;
// Without encryption: entries "refused" under each name of RefusedNames, then fine/ok.txt "ok".
extern const std::string_view RefusedNamesPackage;
// Folder entries without a trailing separator: tools (made on DOS), unixtools (made on Unix);
// then ok.txt "ok".
extern const std::string_view FolderEntriesPackage;
// Made on Unix: none.txt with no permission bits, readonly.txt 0444, script.sh 0750.
extern const std::string_view UnixModesPackage;
