#include "scan/ScanEventSink.h"

namespace Varmel {
namespace Sync {

ScanEventSink::~ScanEventSink() = default;

namespace {

class NoEvents : public ScanEventSink
{
public:
    void uiPostEvent(int, const std::string&, int, bool) override {}
};

} // namespace

ScanEventSink& ScanEventSink::none()
{
    static NoEvents sink;
    return sink;
}

} // namespace Sync
} // namespace Varmel
