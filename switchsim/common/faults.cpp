// The fault rules: which call of an operation fails, and how.
#include "switchsim/common/sim_state.h"

namespace sim {

bool fault_hit(State *s, int op, int32_t key, int32_t *rc, int32_t *err, int32_t *reads)
{
    if (s->hdr.faults_active == 0)
        return false;
    for (FaultRule &rule : s->faults) {
        if (rule.op != op || rule.times == 0 || (rule.key != -1 && rule.key != key))
            continue;
        // With after 2 and times 1, two matching calls pass and the third fails. A waiting rule
        // ends the search, so later rules neither fail nor count this call.
        if (rule.after > 0) {
            --rule.after;
            return false;
        }
        *rc = rule.rc;
        *err = rule.err;
        if (reads != nullptr)
            *reads = rule.reads;
        ++rule.fired;
        // A negative times never runs out; only a rule's last firing changes the live count.
        if (rule.times > 0 && --rule.times == 0) {
            uint32_t live = 0;
            for (const FaultRule &r : s->faults)
                live += (r.op >= 0 && r.times != 0) ? 1 : 0;
            s->hdr.faults_active = live;
        }
        return true;
    }
    return false;
}

}  // namespace sim
