# Writes OUT, a source file that defines Varmel::Sync::BUILD_DATE as the day
# this build was made ("Mar  5 2025", the form of __DATE__). The file changes
# only when the day does, so a build on the same day compiles nothing again.
# SOURCE_DATE_EPOCH, when set, gives the day instead (reproducible builds).
string(TIMESTAMP month "%b")
string(TIMESTAMP day "%d")
string(TIMESTAMP year "%Y")
string(REGEX REPLACE "^0" " " day "${day}")
set(text "// Written by cmake/BuildDate.cmake at build time.
#include \"app/AppVersion.h\"

namespace Varmel {
namespace Sync {

const std::string BUILD_DATE = \"${month} ${day} ${year}\";

} // namespace Sync
} // namespace Varmel
")
set(current "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" current)
endif()
if(NOT current STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
