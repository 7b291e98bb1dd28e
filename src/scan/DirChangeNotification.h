#pragma once
#include <Poco/Notification.h>

namespace Varmel {
namespace Sync {

// Local files changed; the sync worker answers with a folder scan.
class DirChangeNotification : public Poco::Notification
{
public:
    DirChangeNotification();

protected:
    ~DirChangeNotification() override;
};

} // namespace Sync
} // namespace Varmel
