/*
 * Decides which transfer failures are worth another try: failed or timed-out connects, no answer,
 * timeouts and cut-short answers.
 */
#include "download/RetryRule.h"

#include "base/CurlTransfer.h"

namespace tamsel {

bool TransferFailureIsTransient(TransferFailure kind) {
    switch (kind) {
        case TransferFailure::ConnectFailed:
        case TransferFailure::ConnectTimedOut:
        case TransferFailure::NoAnswer:
        case TransferFailure::TimedOut:
        case TransferFailure::CutShort:
            return true;
        default:
            return false;
    }
}

}  // namespace tamsel
