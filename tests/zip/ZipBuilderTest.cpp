#include "common/Sandbox.h"
#include "zip/ZipBuilder.h"
#include <gtest/gtest.h>
TEST (ZipBuilder, Smoke)
{
    auto dir = sandbox::home().getChildFile ("in");
    sandbox::writeBytes (dir.getChildFile ("a.txt"), std::string (3000000, 'x'));
    sandbox::writeBytes (dir.getChildFile ("b.txt"), "hello");
    ZipBuilder b;
    b.addFile (dir.getChildFile ("a.txt"), 1);
    b.addFile (dir.getChildFile ("b.txt"), 1, "sub\\b é.txt");
    EXPECT_TRUE (b.writeToFile (juce::File ("/tmp/zsmoke.zip"))) << b.getLastError();
}
