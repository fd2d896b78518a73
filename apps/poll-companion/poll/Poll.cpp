#include "poll/Poll.h"

namespace pollcompanion {

bool Poll::operator==(const Poll& other) const {
    if (title != other.title || width != other.width || height != other.height ||
        background != other.background || fonts != other.fonts ||
        simulate.votesPerSecond != other.simulate.votesPerSecond || simulate.seed != other.simulate.seed ||
        simulate.viewers != other.simulate.viewers || simulate.changeShare != other.simulate.changeShare ||
        durationSeconds != other.durationSeconds || allowChange != other.allowChange ||
        graceSeconds != other.graceSeconds || autoOpen != other.autoOpen || controlPort != other.controlPort ||
           controlAllowOrigins != other.controlAllowOrigins || chat != other.chat ||
        options.size() != other.options.size()) {
        return false;
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].label != other.options[i].label || options[i].votes != other.options[i].votes) {
            return false;
        }
    }
    return true;
}

} // namespace pollcompanion
