// Built from every static library of the tree linked whole (see tests/CMakeLists.txt): that it
// links at all is the check, since a symbol defined in two libraries stops the link. Running it
// shows that the objects' static initialisers get along in one process.
#include <gtest/gtest.h>

TEST(AllLibraries, LinkIntoOneProgram) { SUCCEED(); }
