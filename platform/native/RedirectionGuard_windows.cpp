#include "platform/RedirectionGuard.h"

#ifndef _WIN32_WINNT
 #define _WIN32_WINNT 0x0A00   // SetProcessMitigationPolicy is declared from Windows 8 on
#endif
#include "platform/native/WindowsHeaders.h"

/*  What this relies on (Microsoft's Win32 reference):
    - "SetProcessMitigationPolicy function" and "GetProcessMitigationPolicy function":
      set and read one mitigation policy of the calling process.
    - "PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY structure": EnforceRedirectionTrust
      (bit 0) "prevents the process from following filesystem junctions created by
      non-admin users and logs the attempt". The policy's value in
      PROCESS_MITIGATION_POLICY is ProcessRedirectionTrustPolicy, 16; the MinGW headers
      stop before it, so it is spelt out here. A system without the policy refuses the
      call (it is in Windows 11 and in Windows 10 22H2 with its updates).
*/
namespace RedirectionGuard
{

namespace
{
    constexpr auto processRedirectionTrustPolicy = (PROCESS_MITIGATION_POLICY) 16;

    struct RedirectionTrustPolicy   // PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY
    {
        DWORD flags;                // EnforceRedirectionTrust : 1, AuditRedirectionTrust : 1
    };

    constexpr DWORD enforceRedirectionTrust = 1;
}

bool enforce()
{
    RedirectionTrustPolicy policy { enforceRedirectionTrust };
    return SetProcessMitigationPolicy (processRedirectionTrustPolicy, &policy, sizeof (policy)) != 0;
}

bool isEnforced (void* process)
{
    RedirectionTrustPolicy policy { 0 };

    return GetProcessMitigationPolicy (process != nullptr ? (HANDLE) process : GetCurrentProcess(), processRedirectionTrustPolicy, &policy, sizeof (policy)) != 0
            && (policy.flags & enforceRedirectionTrust) != 0;
}

} // namespace RedirectionGuard
