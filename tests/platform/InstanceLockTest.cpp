#include "platform/InstanceLock.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
 #include "platform/native/WindowsHeaders.h"
 #include <sddl.h>
 #include <vector>
#endif

/*  The lock itself: a second lock of the same user's program is held elsewhere, and the
    name is free again once the holder lets go. That a lock of another user's does not
    count is shown with the whole program (tests/app/AppWindowTest.cpp) on Linux and with
    a mutex of the lock's name made first with another owner here on Windows.
*/

TEST (InstanceLock, ASecondLockOfTheSameUsersProgramIsHeldElsewhereUntilTheFirstGoes)
{
    {
        const InstanceLock first ("ZAVO Kelvane lock test");
        ASSERT_TRUE (first.isHeld());
        EXPECT_FALSE (first.isHeldElsewhere());

        const InstanceLock second ("ZAVO Kelvane lock test");
        EXPECT_FALSE (second.isHeld());
        EXPECT_TRUE (second.isHeldElsewhere());

        const InstanceLock other ("ZAVO Kelvane lock test of another program");
        EXPECT_TRUE (other.isHeld());
    }

    const InstanceLock again ("ZAVO Kelvane lock test");
    EXPECT_TRUE (again.isHeld());
}

#if JUCE_WINDOWS
TEST (InstanceLock, AMutexOfItsNameThatAnotherUserMadeIsNoInstanceOfOurs)
{
    // This user's SID, as the lock names it.
    HANDLE token = nullptr;
    ASSERT_TRUE (OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation (token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user (size);
    ASSERT_TRUE (GetTokenInformation (token, TokenUser, user.data(), size, &size));
    CloseHandle (token);
    LPWSTR sidText = nullptr;
    ASSERT_TRUE (ConvertSidToStringSidW (reinterpret_cast<TOKEN_USER*> (user.data())->User.Sid, &sidText));
    const auto name = "Local\\ZAVO Kelvane squatted instance " + juce::String (sidText);
    LocalFree (sidText);

    // Made first by "another user": owned by the Users group; one open to everyone, one
    // that grants nobody anything.
    struct Case { const char* what; const wchar_t* descriptor; };
    const Case cases[] =
    {
        { "open to everyone",  L"O:BUD:(A;;GA;;;WD)" },
        { "granting nothing",  L"O:BUD:" },
    };

    int shown = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE (ConvertStringSecurityDescriptorToSecurityDescriptorW (c.descriptor, SDDL_REVISION_1, &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes { sizeof (attributes), descriptor, FALSE };
        auto* theirs = CreateMutexW (&attributes, FALSE, name.toWideCharPointer());
        const auto error = GetLastError();
        LocalFree (descriptor);

        if (theirs == nullptr && error == ERROR_INVALID_OWNER)
        {
            // Windows lets no process name another owner; the case shows only where a
            // system takes it (Wine does), else its owner would be this user.
            continue;
        }

        ASSERT_NE (theirs, nullptr) << error;

        const InstanceLock lock ("ZAVO Kelvane squatted");
        EXPECT_FALSE (lock.isHeldElsewhere());
        CloseHandle (theirs);
        ++shown;
    }

    if (shown == 0)
        GTEST_SKIP() << "this system lets no process name another owner";
}
#endif
