#pragma once
#include <Poco/Notification.h>

namespace Varmel {
namespace Sync {

// The user asked for a scan: honoured even when file-change notifications are
// ignored.
class ForceDirChangeNotification : public Poco::Notification
{
public:
    ForceDirChangeNotification();

protected:
    ~ForceDirChangeNotification() override;
};

} // namespace Sync
} // namespace Varmel
