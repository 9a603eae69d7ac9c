// What a folder's Qt Quick tests add to QML: each test folder defines it
// beside its lab type.
#pragma once

namespace kit_test {

void registerLab();

}  // namespace kit_test
