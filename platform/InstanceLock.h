#pragma once

#include <juce_core/juce_core.h>

/** The single-instance check: one running program per user.

    The lock lives where no other user can take its name or put a link at it, so that
    nobody else can keep the program from starting or make it write through their link:
    on Windows a mutex in the session's own namespace ("Local\"), named with this user's
    security identifier and made with a security descriptor that grants this user alone
    and names them as its owner; on Linux a file locked with flock in the user's runtime
    folder ($XDG_RUNTIME_DIR, when it is a folder of this user's with mode 0700), else in a
    folder of the program's own in the home folder (made 0700 and opened without following
    a link). Where no such place can be had the program starts without the check: another
    user's object or link never stops it.
*/
class InstanceLock final
{
public:
    /** Takes the lock of this user's program of that name, for the object's life. */
    explicit InstanceLock (const juce::String& programName);
    ~InstanceLock();

    /** True when another instance of this user's program holds the lock: this one ends quietly. */
    bool isHeldElsewhere() const noexcept   { return heldElsewhere; }

    /** True when this object holds the lock. */
    bool isHeld() const noexcept            { return handle != invalid; }

private:
    static constexpr intptr_t invalid = -1;
    intptr_t handle = invalid;
    bool heldElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};
