#include "tasks/TaskStates.h"

namespace tamsel {

namespace {

// kMoves[from][to], in the order of the state codes.
constexpr bool kMoves[kTaskStateCount][kTaskStateCount] = {
    //           Failed DownLoading Stop   Finish Wait
    /* Failed */ {true, true, false, false, true},
    /* DownLo */ {true, true, true, true, false},
    /* Stop   */ {false, true, true, false, false},
    /* Finish */ {false, false, false, true, false},
    /* Wait   */ {true, true, false, false, true},
};

bool IsState(int state) {
    return state >= 0 && state < kTaskStateCount;
}

}  // namespace

bool IsTaskMoveAllowed(int from, int to) {
    return IsState(from) && IsState(to) && kMoves[from][to];
}

const char* TaskStateName(int state) {
    return IsState(state) ? kTaskStateTexts[state] : "unknown state";
}

}  // namespace tamsel
