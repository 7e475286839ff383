#pragma once
// The engine's two messages to the task list view. The view implements this
// by posting events to its own thread; tests implement it with a recorder.
// Messages flow one way, from the engine to the view.

#include <memory>

class CBeepSequence;

class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    // WM_BEEP_STARTED: the sequence (the "handle") and the test flag (1 for
    // the editor's Test button, 0 for an alarm). Called on any thread; must
    // return at once.
    virtual void PostBeepStarted(std::shared_ptr<CBeepSequence> sequence, int nTest) = 0;
    // WM_BEEP_FINISHED: the sequence ended by itself (never after Cancel).
    // Always after the same sequence's PostBeepStarted.
    virtual void PostBeepFinished(std::shared_ptr<CBeepSequence> sequence) = 0;
};
