#pragma once

/** Whether this process follows file-system junctions that no administrator made.

    The program runs as administrator in folders that any program of the user can change;
    a junction planted there could send it into a folder the user may not read or write.
    Windows can refuse such junctions for the whole process (RedirectionGuard). The
    link-safe file layer checks every link's owner itself as well (see LinkSafeFiles.h):
    this is the system's own second line for whatever opens files by path.
*/
namespace RedirectionGuard
{
    /** From now on the process follows no junction that a user without administrator
        rights made (Windows: SetProcessMitigationPolicy with ProcessRedirectionTrustPolicy,
        EnforceRedirectionTrust). Call it first thing at start-up. False where the system
        has no such policy (before Windows 10 22H2 and Windows 11); elsewhere than Windows
        there is nothing to switch on, and it returns true.
    */
    bool enforce();

    /** True when the policy is known to be on for this process, or for the process whose
        handle (a Windows HANDLE with query rights) is given; false when it is off or the
        system cannot say. Always true elsewhere than Windows.
    */
    bool isEnforced (void* process = nullptr);
}
