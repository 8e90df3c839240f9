#include "platform/InstanceLock.h"
#include "WindowsHeaders.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

/*  What this relies on (Microsoft's documentation):
    - "Kernel object namespaces": each session has a namespace of its own for named
      mutexes, and the "Local\" prefix makes the object there; "Global\" is the one
      namespace of the whole machine, where any user's process could make the name first.
    - CreateMutexW: where a mutex of that name existed before, the handle is to the
      existing object and GetLastError gives ERROR_ALREADY_EXISTS (the security descriptor
      passed is then not used); where the caller has no access to it, the call fails with
      ERROR_ACCESS_DENIED. A named object goes when its last handle is closed.
    - SECURITY_ATTRIBUTES: lpSecurityDescriptor is the new object's security descriptor,
      bInheritHandle FALSE keeps the handle from every child.
    - "Ownership of Objects" / SetSecurityDescriptorOwner: a process may name as an object's
      owner only its own user or a group of its token that may own objects; so a mutex whose
      owner is this user was made by this user (or an administrator taking ownership).
    - GetSecurityInfo (SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION) reads the owner through
      a handle with READ_CONTROL, which MUTEX_ALL_ACCESS includes.
    Another user in the session can still make a mutex of our name first; it counts as no
    instance of ours (its owner is not this user), so the program starts without the lock.
*/
namespace
{
    /** The security identifier of this process's user, as its token gives it. */
    std::vector<BYTE> currentUser()
    {
        HANDLE token = nullptr;

        if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
            return {};

        DWORD size = 0;
        GetTokenInformation (token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> info (size);

        if (size == 0 || ! GetTokenInformation (token, TokenUser, info.data(), size, &size))
            info.clear();

        CloseHandle (token);

        if (info.empty())
            return {};

        const auto* sid = reinterpret_cast<const TOKEN_USER*> (info.data())->User.Sid;
        const auto* bytes = static_cast<const BYTE*> (sid);
        return { bytes, bytes + GetLengthSid (const_cast<PSID> (sid)) };
    }

    juce::String sidString (PSID sid)
    {
        LPWSTR text = nullptr;

        if (! ConvertSidToStringSidW (sid, &text))
            return {};

        const juce::String result (text);
        LocalFree (text);
        return result;
    }

    bool isOwnedBy (HANDLE object, PSID user)
    {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;

        if (GetSecurityInfo (object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                             &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return false;

        const auto same = owner != nullptr && EqualSid (owner, user);
        LocalFree (descriptor);
        return same;
    }
}

InstanceLock::InstanceLock (const juce::String& programName)
{
    auto user = currentUser();

    if (user.empty())
        return;

    const PSID sid = user.data();
    const auto name = "Local\\" + programName + " instance " + sidString (sid);

    // One entry: this user may do everything with the mutex; nobody else anything.
    std::vector<BYTE> aclBytes (sizeof (ACL) + sizeof (ACCESS_ALLOWED_ACE) + GetLengthSid (sid));
    auto* acl = reinterpret_cast<ACL*> (aclBytes.data());
    SECURITY_DESCRIPTOR descriptor {};

    if (! InitializeAcl (acl, (DWORD) aclBytes.size(), ACL_REVISION)
        || ! AddAccessAllowedAce (acl, ACL_REVISION, MUTEX_ALL_ACCESS, sid)
        || ! InitializeSecurityDescriptor (&descriptor, SECURITY_DESCRIPTOR_REVISION)
        || ! SetSecurityDescriptorDacl (&descriptor, TRUE, acl, FALSE)
        || ! SetSecurityDescriptorOwner (&descriptor, sid, FALSE))
        return;

    SECURITY_ATTRIBUTES attributes { sizeof (attributes), &descriptor, FALSE };
    auto* mutex = CreateMutexW (&attributes, FALSE, name.toWideCharPointer());

    if (mutex == nullptr)
        return;   // someone else's object of this name, which we may not open

    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        heldElsewhere = isOwnedBy (mutex, sid);
        CloseHandle (mutex);
        return;
    }

    handle = reinterpret_cast<intptr_t> (mutex);
}

InstanceLock::~InstanceLock()
{
    if (handle != invalid)
        CloseHandle (reinterpret_cast<HANDLE> (handle));
}
