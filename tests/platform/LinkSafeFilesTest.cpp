#include "common/Sandbox.h"
#include "platform/LinkSafeFiles.h"
#include "platform/LinkSafeNative.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <aclapi.h>
 #include <sddl.h>
#else
 #include <sys/stat.h>
 #include <unistd.h>
#endif

/*  The link-safe layer's own cases, the same table on both platforms: how a folder is
    reached (no link is followed from a start point down), that a held folder is the one that was
    checked, what is written where, and which files with several names are read. Where
    this system cannot make a case's link (Wine makes none), the case says so and is left out.
*/

namespace
{
    // Who owns a link decides whether it is followed, so each case states the owner it needs and
    // makeFolderLink arranges for it.
    enum class Maker { user, administrator };

    /** A link to a folder, as a user without administrator rights or as an administrator
        makes it; false where this system cannot make it.
    */
    bool makeFolderLink (const juce::File& link, const juce::String& target, Maker maker)
    {
       #if JUCE_WINDOWS
        // A junction, which any user may make, is the user's; the tests do not run elevated.
        return maker == Maker::user && sandbox::makeJunction (link, juce::File (target));
       #else
        const auto asRoot = ::geteuid() == 0;

        // A link's owner is the user who made it, and only root counts as the administrator here,
        // so without root this kind of link cannot be had.
        if (maker == Maker::administrator && ! asRoot)
            return false;

        // The target is stored as given, so a relative one is resolved from the link's own folder.
        // The ownership is changed further down with lchown, which acts on the link itself; chown
        // would follow it and change the folder it leads to.
        if (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) != 0)
            return false;

        // Made as root, it is given to nobody, as a user's own link would be.
        return maker == Maker::administrator || ! asRoot
                || ::lchown (link.getFullPathName().toRawUTF8(), 65534, 65534) == 0;
       #endif
    }

    /** A second name for file; false where this system cannot make one. */
    bool makeHardLink (const juce::File& link, const juce::File& file)
    {
       #if JUCE_WINDOWS
        // The two systems' calls take their paths in opposite order: CreateHardLinkW wants the new
        // name first, ::link the existing file first.
        return CreateHardLinkW (link.getFullPathName().toWideCharPointer(), file.getFullPathName().toWideCharPointer(), nullptr) != 0;
       #else
        return ::link (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
       #endif
    }

    /** Who may read a file, as the cases set it. */
    enum class Access { usersOnly, rootOnly, othersRead, groupRead };

    /** Sets who may read file; false where this system cannot.

        On Linux the user is nobody (uid and gid 65534, see SignedInUserIsNotRoot): the
        user's own file is nobody's with mode 0600, an administrator's is root's with 0600,
        0644 or, in nobody's group, 0640. On Windows the user's own file keeps what it
        inherits, and one the user may not read has a protected DACL that grants nobody
        anything (an administrator reads it with the backup privilege).
    */
    bool giveAccess (const juce::File& file, Access access)
    {
       #if JUCE_WINDOWS
        if (access == Access::usersOnly)
            return true;

        if (access != Access::rootOnly)
            return false;

        // A protected DACL with no entry grants nobody anything (the owner may still read
        // and change the security descriptor itself).
        alignas (DWORD) BYTE buffer[sizeof (ACL)];
        auto* dacl = reinterpret_cast<PACL> (buffer);

        if (! InitializeAcl (dacl, sizeof (buffer), ACL_REVISION))
            return false;

        std::wstring path (file.getFullPathName().toWideCharPointer());

        if (SetNamedSecurityInfoW (path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, dacl, nullptr) != ERROR_SUCCESS)
            return false;

        // Only where the system then reports that DACL (Wine keeps none where the file
        // system holds no extended attributes).
        PACL now = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const auto read = GetNamedSecurityInfoW (path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now, nullptr, &descriptor);
        const auto kept = read == ERROR_SUCCESS && now != nullptr && now->AceCount == 0;
        LocalFree (descriptor);
        return kept;
       #else
        const auto path = file.getFullPathName().toRawUTF8();

        switch (access)
        {
            case Access::usersOnly:   return ::chown (path, 65534, 65534) == 0 && ::chmod (path, 0600) == 0;
            case Access::rootOnly:    return ::chown (path, 0, 0) == 0 && ::chmod (path, 0600) == 0;
            case Access::othersRead:  return ::chown (path, 0, 0) == 0 && ::chmod (path, 0644) == 0;
            case Access::groupRead:   return ::chown (path, 0, 65534) == 0 && ::chmod (path, 0640) == 0;
        }

        return false;
       #endif
    }

    /** For its life the signed-in user is not the one running the tests: on Linux the home
        folder belongs to nobody, as it does when root runs the program for that user. On
        Windows the tests run as the user, unelevated, which is that user already.
    */
    class SignedInUserIsNotRoot
    {
    public:
        SignedInUserIsNotRoot()
        {
           #if ! JUCE_WINDOWS
            valid = ::geteuid() == 0 && ::chown (sandbox::home().getFullPathName().toRawUTF8(), 65534, 65534) == 0;
           #endif
        }

        ~SignedInUserIsNotRoot()
        {
           #if ! JUCE_WINDOWS
            if (valid)
                ::chown (sandbox::home().getFullPathName().toRawUTF8(), 0, 0);
           #endif
        }

        bool isValid() const noexcept  { return valid; }

    private:
       #if JUCE_WINDOWS
        bool valid = true;
       #else
        bool valid = false;
       #endif
    };

    // Gives a name the character type the layer uses on each system: wide characters on Windows,
    // UTF-8 bytes elsewhere.
    LinkSafe::NativeString nativeName (const juce::String& name)
    {
       #if JUCE_WINDOWS
        return name.toWideCharPointer();
       #else
        return name.toStdString();
       #endif
    }

    // Returns either the file's contents or a text that begins with "refused: " and the reason, so
    // that a test can check both results with one string comparison. At most 1024 bytes are read,
    // far more than the few the test files hold.
    std::string read (const LinkSafe::Root& root, const juce::String& name)
    {
        juce::String why;
        const auto reader = LinkSafe::openRegularFile (root, nativeName (name), why);

        if (reader == nullptr)
            return "refused: " + why.toStdString();

        std::string bytes (1024, '\0');
        const auto n = reader->read (bytes.data(), (int) bytes.size());
        // Cast to size_t, a negative count would become a huge length; max turns it into an empty
        // text instead.
        bytes.resize ((size_t) std::max (n, 0));
        return bytes;
    }

    class LinkSafeFiles : public ::testing::Test
    {
    protected:
        // Also called by the tests themselves between rows, so it has to start from nothing each
        // time.
        void SetUp() override
        {
            base = sandbox::home().getChildFile ("link-safe-files");
            // The false keeps the deletion from following symbolic links, so clearing a tree
            // removes a link and not the contents of the folder it leads to.
            base.deleteRecursively (false);
            secret = base.getChildFile ("private");
            // The path below private repeats the b/target of the folder under test. A link that
            // replaces a, or only the last folder, therefore leads to a real folder with a file in
            // it.
            sandbox::writeBytes (secret.getChildFile ("b/target/keys.txt"), "SECRET");
        }

        juce::File base, secret;
    };
}

//==============================================================================
TEST_F (LinkSafeFiles, FromAStartPointDownNoLinkIsFollowedWhoeverMadeIt)
{
    // The folder is base/a/b/target, below the home folder (a start point); "reaches"
    // names the real folder it must be, or "link" the link that stops the way (nothing
    // behind it is reached).
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File& base)> make;   // false: this system cannot make it
        const char* reaches;
        const char* link;
    };

    const auto real = [] (const juce::File& b) { return b.getChildFile ("a/b/target").createDirectory().wasOk(); };

    const Case cases[] =
    {
        { "no link on the way", real, "a/b/target", nullptr },

        { "the folder itself a user's link",
          [] (const juce::File& b) { b.getChildFile ("a/b").createDirectory();
                                     return makeFolderLink (b.getChildFile ("a/b/target"), b.getChildFile ("private/b/target").getFullPathName(), Maker::user); },
          nullptr, "a/b/target" },

        { "a folder above it a user's link",
          [] (const juce::File& b) { return makeFolderLink (b.getChildFile ("a"), b.getChildFile ("private").getFullPathName(), Maker::user); },
          nullptr, "a" },

        { "the folder itself an administrator's link",
          [] (const juce::File& b) { b.getChildFile ("a/b").createDirectory();
                                     return makeFolderLink (b.getChildFile ("a/b/target"), b.getChildFile ("private/b/target").getFullPathName(), Maker::administrator); },
          nullptr, "a/b/target" },

        { "a folder above it an administrator's link, relative",
          [] (const juce::File& b) { b.getChildFile ("elsewhere").createDirectory();
                                     return makeFolderLink (b.getChildFile ("a"), "elsewhere/../private", Maker::administrator); },
          nullptr, "a" },

        { "a file on the way", [] (const juce::File& b) { return b.getChildFile ("a").create().wasOk(); }, nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();

        if (! c.make (base))
        {
            std::cout << "left out (this system cannot make the link): " << c.name << std::endl;
            continue;
        }

        const auto folder = base.getChildFile ("a/b/target");
        const auto root = LinkSafe::rootOf (folder);

        if (c.reaches != nullptr)
        {
            ASSERT_TRUE (root.known);
            EXPECT_EQ (root.linkOnTheWay, juce::File());

            const auto expected = LinkSafe::rootOf (base.getChildFile (c.reaches));
            EXPECT_EQ (root.device, expected.device);
            EXPECT_EQ (root.index, expected.index);
            continue;
        }

        EXPECT_FALSE (root.known);
        EXPECT_EQ (root.linkOnTheWay, c.link != nullptr ? base.getChildFile (c.link) : juce::File());

        // Nothing behind the link is written, made or listed.
        EXPECT_FALSE (LinkSafe::writeFile (root, "debug.json", "x", 1));
        EXPECT_FALSE (LinkSafe::makeFolder (folder.getChildFile ("made")).known);
        EXPECT_FALSE (LinkSafe::walk (root, {}, [] (const LinkSafe::Found&) {}));
        EXPECT_FALSE (secret.getChildFile ("b/target/debug.json").exists());
        EXPECT_FALSE (secret.getChildFile ("b/target/made").exists());
    }
}

TEST_F (LinkSafeFiles, AStartPointIsOpenedAsTheSystemGivesItLinksOnTheWayToItIncluded)
{
    // The documents folder, a start point, moved elsewhere and left as a link: what the
    // system resolves is where the way starts, and below it no link is followed still.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto starts = LinkSafe::startPoints();
    ASSERT_NE (std::find (starts.begin(), starts.end(), documents), starts.end());

    const auto elsewhere = base.getChildFile ("real-documents");
    sandbox::writeBytes (elsewhere.getChildFile ("Corvantis/inside.txt"), "x");
    documents.deleteRecursively (false);

    if (! makeFolderLink (documents, elsewhere.getFullPathName(), Maker::user))
        GTEST_SKIP() << "this system cannot make the link";

    const auto root = LinkSafe::rootOf (documents.getChildFile ("Corvantis"));
    EXPECT_TRUE (root.known);
    EXPECT_EQ (read (root, "inside.txt"), "x");

    ASSERT_TRUE (makeFolderLink (elsewhere.getChildFile ("Linked"), secret.getFullPathName(), Maker::administrator)
                  || makeFolderLink (elsewhere.getChildFile ("Linked"), secret.getFullPathName(), Maker::user));
    EXPECT_FALSE (LinkSafe::rootOf (documents.getChildFile ("Linked/b")).known);

    ASSERT_TRUE (documents.deleteFile());
}

TEST_F (LinkSafeFiles, AFolderSwappedSinceItWasCheckedIsNotUsed)
{
    struct Case { const char* name; bool withLink; };
    const Case cases[] = { { "another folder put in its place", false }, { "a user's link put in its place", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();

        const auto folder = base.getChildFile ("documents");
        sandbox::writeBytes (folder.getChildFile ("settings.txt"), "ours");
        // Taken before the swap and passed to all the later calls. A Root stands for the folder
        // found at this moment, not for whatever is at its path later.
        const auto root = LinkSafe::rootOf (folder);
        ASSERT_TRUE (root.known);
        EXPECT_TRUE (LinkSafe::isSameFolder (root, folder));
        // Reading works first, so the refusals after the swap are due to the swap and not to a
        // Root that was of no use from the start.
        EXPECT_EQ (read (root, "settings.txt"), "ours");

        // The original folder lives on under another name, so the end of the loop can look into it
        // too.
        const auto movedAway = base.getChildFile ("moved-away");
        ASSERT_TRUE (folder.moveFileTo (movedAway));

        if (c.withLink)
        {
            if (! makeFolderLink (folder, secret.getFullPathName(), Maker::user))
            {
                std::cout << "left out (this system cannot make the link): " << c.name << std::endl;
                continue;
            }
        }
        else
        {
            ASSERT_TRUE (secret.moveFileTo (folder));
        }

        // The folder that the old path now leads to: private behind the link, or private itself
        // moved there. Both are given a settings.txt of the same name, so a read by path alone
        // would succeed with the wrong text.
        const auto other = c.withLink ? secret : folder;
        sandbox::writeBytes (other.getChildFile ("settings.txt"), "someone else's");

        // Nothing is read from, written to or walked in the folder now at its path.
        EXPECT_FALSE (LinkSafe::isSameFolder (root, folder));
        // rfind with position 0 can only match at the start, so a result of 0 means the text
        // begins with "refused"; the reason after it is left open.
        EXPECT_EQ (read (root, "settings.txt").rfind ("refused", 0), 0u);
        EXPECT_FALSE (LinkSafe::writeFile (root, "debug.json", "{}", 2));
        EXPECT_FALSE (LinkSafe::createFolder (root, "made"));
        EXPECT_FALSE (LinkSafe::walk (root, {}, [] (const LinkSafe::Found&) {}));
        EXPECT_FALSE (other.getChildFile ("debug.json").exists());
        EXPECT_FALSE (other.getChildFile ("made").exists());
        // The write must be refused outright, not carried out in the original folder at its new
        // place.
        EXPECT_FALSE (movedAway.getChildFile ("debug.json").exists());
    }
}

TEST_F (LinkSafeFiles, AWriteReplacesWhatIsAtTheNameAsANameAndNeverWritesThroughIt)
{
    // What stands at the name before the write; "outside" is another file that must keep
    // its bytes whatever the name led to.
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File& at, const juce::File& outside)> make;   // false: this system cannot
        bool written;
    };

    const Case cases[] =
    {
        { "nothing",                            [] (const juce::File&, const juce::File&) { return true; }, true },
        { "a file of its own",                  [] (const juce::File& at, const juce::File&) { sandbox::writeBytes (at, "old and longer"); return true; }, true },
        { "a link to another file",             [] (const juce::File& at, const juce::File& outside) { return sandbox::makeLink (at, outside); }, true },
        { "a second name of another file",      [] (const juce::File& at, const juce::File& outside) { return makeHardLink (at, outside); }, true },
        { "a folder",                           [] (const juce::File& at, const juce::File&) { return at.getChildFile ("inner.txt").create().wasOk(); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();

        const auto folder = base.getChildFile ("documents");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto outside = secret.getChildFile ("b/target/keys.txt");
        const auto at = folder.getChildFile ("debug.json");

        if (! c.make (at, outside))
        {
            std::cout << "left out (this system cannot make it): " << c.name << std::endl;
            continue;
        }

        const auto root = LinkSafe::rootOf (folder);
        ASSERT_TRUE (root.known);

        EXPECT_EQ (LinkSafe::writeFile (root, "debug.json", "{}", 2), c.written);
        EXPECT_EQ (sandbox::readBytes (outside), "SECRET");

        if (c.written)
        {
            EXPECT_FALSE (at.isSymbolicLink());
            EXPECT_EQ (sandbox::readBytes (at), "{}");
        }
        else
        {
            EXPECT_TRUE (at.getChildFile ("inner.txt").existsAsFile());
        }

        // Nothing is left beside it: the new file was renamed into place or removed.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }
}

TEST_F (LinkSafeFiles, AReadAtAnOffsetGivesTheBytesThereFromAnyThreadAndNothingPastTheEnd)
{
    std::string bytes (3 * 65536 + 123, '\0');

    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (char) (i * 7 + i / 251);

    sandbox::writeBytes (base.getChildFile ("offsets.bin"), bytes);
    juce::String why;
    const auto reader = LinkSafe::openRegularFile (LinkSafe::rootOf (base), nativeName ("offsets.bin"), why);
    ASSERT_NE (reader, nullptr) << why;

    struct Case
    {
        int64_t offset;
        int size, expected;
    };

    const auto end = (int64_t) bytes.size();
    const Case cases[] =
    {
        { 0,         1000,  1000 },
        { 65536 + 3, 70000, 70000 },
        { end - 10,  100,   10 },     // over the end: what is there
        { end,       100,   0 },      // at the end (Windows: ERROR_HANDLE_EOF)
        { end + 5,   100,   0 },      // past it
        { 17,        0,     0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.offset) + " " + juce::String (c.size));
        std::string got ((size_t) c.size, '\0');
        const auto n = reader->readAt (c.offset, got.data(), c.size);
        ASSERT_EQ (n, c.expected);
        got.resize ((size_t) n);
        EXPECT_TRUE (got == bytes.substr ((size_t) std::min (c.offset, end), (size_t) n));
    }

    EXPECT_FALSE (reader->failed());

    // Four threads at once, each its own stretches, many times over.
    std::vector<std::thread> threads;
    std::atomic<int> wrong { 0 };

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            std::string got (4096, '\0');

            for (int i = 0; i < 200; ++i)
            {
                const auto offset = (int64_t) ((t * 200 + i) * 233) % (end - 4096);

                if (reader->readAt (offset, got.data(), 4096) != 4096 || got != bytes.substr ((size_t) offset, 4096))
                    ++wrong;
            }
        });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (wrong.load(), 0);
}

TEST_F (LinkSafeFiles, OnlyAFileTheSignedInUserCouldReadIsRead)
{
    // The signed-in user stands for the home folder's owner on Linux (nobody here, with
    // root running the program) and is this process's own unelevated user on Windows.
    // Each case makes collected/debug.log; "secondNameOf" makes it a second name of a
    // file in the private folder instead.
    struct Case
    {
        const char* name;
        bool secondName;
        Access access;
        bool read;
    };

    const Case cases[] =
    {
        { "the user's own file",                          false, Access::usersOnly,  true },
        { "the user's own file of two names",             true,  Access::usersOnly,  true },
        { "a file that only an administrator may read",   false, Access::rootOnly,   false },
        { "a second name of such a file",                 true,  Access::rootOnly,   false },
       #if ! JUCE_WINDOWS
        { "an administrator's file that others may read", false, Access::othersRead, true },
        { "an administrator's file of the user's group",  false, Access::groupRead,  true },
       #endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();

        const auto folder = base.getChildFile ("collected");
        const auto file = folder.getChildFile ("debug.log");
        const auto original = c.secondName ? secret.getChildFile ("original.log") : file;
        sandbox::writeBytes (original, "log");
        ASSERT_TRUE (folder.createDirectory().wasOk());

        if (c.secondName && ! makeHardLink (file, original))
        {
            std::cout << "left out (this system makes no hard links): " << c.name << std::endl;
            continue;
        }

        SignedInUserIsNotRoot user;

        if (! user.isValid() || ! giveAccess (original, c.access))
        {
            std::cout << "left out (this system cannot set the access): " << c.name << std::endl;
            continue;
        }

        const auto root = LinkSafe::rootOf (folder);
        const auto status = LinkSafe::inspect (root, nativeName ("debug.log"));

        EXPECT_EQ (status.kind, c.read ? LinkSafe::Kind::regularFile : LinkSafe::Kind::other);
        EXPECT_EQ (read (root, "debug.log") == "log", c.read);

        bool walked = false;
        LinkSafe::walk (root, {}, [&] (const LinkSafe::Found& f) { walked = true; EXPECT_EQ (f.status.kind, status.kind); });
        EXPECT_TRUE (walked);
    }
}

#if JUCE_WINDOWS
TEST (SignedInUsersRead, IsWhatTheAccessCheckOfTheDescriptorGrants)
{
    // Crafted security descriptors (SDDL), checked against the signed-in user's token as
    // every collected file's is; the tests run as that user, not elevated.
    struct Case { const char* name; const wchar_t* sddl; bool read; };
    const Case cases[] =
    {
        { "Everyone may read",                  L"O:BAG:BAD:P(A;;FR;;;WD)",          true },
        { "Everyone may do anything",           L"O:BAG:BAD:P(A;;FA;;;WD)",          true },
        { "an empty DACL: nobody",              L"O:BAG:BAD:P",                      false },
        { "reading denied to Everyone",         L"O:BAG:BAD:P(D;;FR;;;WD)(A;;FA;;;WD)", false },
        { "only SYSTEM",                        L"O:SYG:SYD:P(A;;FA;;;SY)",          false },
        { "Everyone may only write",            L"O:BAG:BAD:P(A;;FW;;;WD)",          false },
    };

    for (const auto& c : cases)
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE (ConvertStringSecurityDescriptorToSecurityDescriptorW (c.sddl, SDDL_REVISION_1, &descriptor, nullptr)) << c.name;
        EXPECT_EQ (LinkSafe::native::securityDescriptorLetsTheUserRead (descriptor), c.read) << c.name;
        LocalFree (descriptor);
    }
}
#endif

//==============================================================================
TEST (ReparsePoints, OnlySymbolicLinksAndJunctionsAreLinks)
{
    using LinkSafe::Kind;
    constexpr uint32_t file = 0x20, folder = 0x10, reparse = 0x400;
    constexpr uint32_t offline = 0x1000, pinned = 0x80000, unpinned = 0x100000, recallOnOpen = 0x40000, recallOnDataAccess = 0x400000;

    struct Case { const char* name; uint32_t attributes, tag; Kind kind; };
    const Case cases[] =
    {
        { "plain file",                         file,                     0,          Kind::regularFile },
        { "plain folder",                       folder,                   0,          Kind::folder },
        { "symbolic link to a file",            file | reparse,           0xA000000C, Kind::link },
        { "symbolic link to a folder",          folder | reparse,         0xA000000C, Kind::link },
        { "junction",                           folder | reparse,         0xA0000003, Kind::link },
        { "cloud file, online only",            file | reparse | offline | recallOnDataAccess | unpinned, 0x9000001A, Kind::regularFile },
        { "cloud file, kept on this device",    file | reparse | pinned,  0x9000101A, Kind::regularFile },
        { "cloud folder",                       folder | reparse | recallOnOpen, 0x9000001A, Kind::folder },
        { "cloud folder, CLOUD_7",              folder | reparse,         0x9000701A, Kind::folder },
        { "cloud file, CLOUD_F",                file | reparse,           0x9000F01A, Kind::regularFile },
        { "OneDrive's own tag",                 file | reparse,           0x80000021, Kind::regularFile },
        { "deduplicated file",                  file | reparse,           0x80000013, Kind::regularFile },
        { "compressed by WOF",                  file | reparse,           0x80000017, Kind::regularFile },
        { "app execution alias",                file | reparse,           0x8000001B, Kind::regularFile },
        { "a link's tag without the attribute", file,                     0xA000000C, Kind::regularFile },
        { "junction's tag without the attribute", folder,                 0xA0000003, Kind::folder },
        { "a device",                           0x40,                     0,          Kind::other },
        { "nothing there",                      0xFFFFFFFF,               0,          Kind::missing },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LinkSafe::kindFromAttributes (c.attributes, c.tag), c.kind) << c.name;
}

TEST (ReadableNames, BadBytesBackslashesAndWhatReadsAsAnEscapeAreEscapedAndEverythingElseStays)
{
   #if JUCE_WINDOWS
    EXPECT_EQ (LinkSafe::readableName (L"50% caf\u00e9.txt"), juce::String (juce::CharPointer_UTF8 ("50% caf\xc3\xa9.txt")));
   #else
    struct Case { std::string name, readable; };
    const Case cases[] =
    {
        { "plain.txt",            "plain.txt" },
        { "50%.txt",              "50%.txt" },
        { "caf\xc3\xa9",          "caf\xc3\xa9" },
        { "\xf0\x9f\x8e\xb5.wav", "\xf0\x9f\x8e\xb5.wav" },
        { "caf\xe9",              "caf%E9" },
        { "50%\xe9",              "50%25%E9" },
        { "\xff\xfe",             "%FF%FE" },
        { "cut\xe2\x82",          "cut%E2%82" },
        { "overlong\xc0\xaf",     "overlong%C0%AF" },
        { "surrogate\xed\xa0\x80", "surrogate%ED%A0%80" },
        { "above\xf4\x90\x80\x80", "above%F4%90%80%80" },
        // A backslash separates folders to Windows and to zip readers.
        { "sub\\x.txt",           "sub%5Cx.txt" },
        { "..\\..\\evil.txt",     "..%5C..%5Cevil.txt" },
        { "\\",                   "%5C" },
        { "50%\\x",               "50%25%5Cx" },
        { "caf\xe9\\",            "caf%E9%5C" },
        { "caf\xc3\xa9\\x",       "caf\xc3\xa9%5Cx" },
        // A '%' and two hex digits would read back as a byte.
        { "a%5Cb",                "a%255Cb" },
        { "x%2e",                 "x%252e" },
        { "%4",                   "%4" },
        { "%4g",                  "%4g" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LinkSafe::readableName (c.name).toStdString(), c.readable) << c.readable;
   #endif
}

TEST (RenameRetry, OnlyASharingViolationOrAccessDeniedIsTriedAgain)
{
    struct Case { const char* name; uint32_t error; bool again; };
    const Case cases[] =
    {
        { "ERROR_SHARING_VIOLATION", 32,  true },
        { "ERROR_ACCESS_DENIED",     5,   true },
        { "success",                 0,   false },
        { "ERROR_FILE_NOT_FOUND",    2,   false },
        { "ERROR_PATH_NOT_FOUND",    3,   false },
        { "ERROR_FILE_EXISTS",       80,  false },   // the name is taken: never replaced, never waited for
        { "ERROR_ALREADY_EXISTS",    183, false },
        { "ERROR_LOCK_VIOLATION",    33,  false },
        { "ERROR_DISK_FULL",         112, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LinkSafe::isPassingRenameError (c.error), c.again) << c.name;

    struct Run { const char* name; std::vector<uint32_t> results; uint32_t expected; size_t attempts; };
    const Run runs[] =
    {
        { "succeeds at once",               { 0 },             0,   1 },
        { "held for two attempts",          { 32, 5, 0 },      0,   3 },
        { "the name is taken",              { 183, 0 },        183, 1 },
        { "held, then the name is taken",   { 32, 80, 0 },     80,  2 },
    };

    for (const auto& r : runs)
    {
        size_t attempts = 0;
        const auto result = LinkSafe::retryPassingErrors ([&] { return r.results[std::min (attempts++, r.results.size() - 1)]; });
        EXPECT_EQ (result, r.expected) << r.name;
        EXPECT_EQ (attempts, r.attempts) << r.name;
    }

    // Held for good: it gives up, having tried more than once.
    size_t attempts = 0;
    EXPECT_EQ (LinkSafe::retryPassingErrors ([&] { ++attempts; return (uint32_t) 32; }, 200), 32u);
    EXPECT_GT (attempts, 1u);
}

TEST (OpenablePath, ADriveAloneIsItsRootNeverItsCurrentFolder)
{
    // What JUCE gives as the parent of a folder at a drive's root, and paths that are
    // already what they say.
    const std::pair<const char*, const char*> cases[] =
    {
        { "C:",             "C:\\" },
        { "d:",             "d:\\" },
        { "C:\\",           "C:\\" },
        { "C:\\cvlog",      "C:\\cvlog" },
        { "C:cvlog",        "C:cvlog" },           // never made by JUCE; not a drive alone
        { "\\\\server\\share", "\\\\server\\share" },
        { "1:",             "1:" },
        { "CC:",            "CC:" },
        { "/",              "/" },
        { "/home/user/cvlog", "/home/user/cvlog" },
        { "",               "" },
    };

    for (const auto& [path, expected] : cases)
        EXPECT_EQ (LinkSafe::openablePath (path), juce::String (expected)) << path;

   #if JUCE_WINDOWS
    EXPECT_EQ (LinkSafe::openablePath (juce::File ("C:\\cvlog").getParentDirectory().getFullPathName()), "C:\\");
   #endif
}
