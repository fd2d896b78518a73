/*
 * Sets up the fake's starting state: a poll file on disk, and an engine defined with the same
 * two-option poll.
 */
#include "FakePollControl.h"

FakePollControl::FakePollControl() {
    WriteTextFile(tree.PollJson(), "{\"title\": \"Best pet?\", \"options\": [{\"label\": \"Cats\"}, {\"label\": \"Dogs\"}],"
                                   " \"width\": 320, \"_note\": \"kept\"}\n");
    pollcompanion::PollDefinition d;
    d.title = "Best pet?";
    d.labels = {"Cats", "Dogs"};
    d.startVotes = {0, 0};
    // Defined at the fake's own clock, so times start where the test's clock does.
    engine.Define(d, now);
}
