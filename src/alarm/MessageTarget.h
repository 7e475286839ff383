#pragma once
// The engine's messages to the task list view. The view implements this by
// posting events to its own thread; tests implement it with a recorder.
// Messages flow one way, from the engine to the view. Every call comes on an
// engine thread and must return at once.

#include <memory>

class CBeepSequence;

class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    // WM_BEEP_STARTED: the sequence (the "handle") and the test flag (1 for
    // the editor's Test button, 0 for an alarm). The sequence is null when
    // its thread could not be started; no WM_BEEP_FINISHED follows then.
    virtual void PostBeepStarted(std::shared_ptr<CBeepSequence> sequence, int nTest) = 0;
    // WM_BEEP_FINISHED: the sequence ended by itself (never after Cancel).
    // Always after the same sequence's PostBeepStarted.
    virtual void PostBeepFinished(std::shared_ptr<CBeepSequence> sequence) = 0;
    // A beep found no sound device (no card, device busy): the sequences go
    // on in silence and keep their timing. Posted at most once per run.
    virtual void PostSoundUnavailable() {}
};
