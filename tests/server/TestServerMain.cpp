#include "server/TestServer.h"
#include <Poco/Event.h>
#include <iostream>

int main()
{
    FerryTest::TestServer server;
    std::cout << server.url() << std::endl;
    Poco::Event forever;
    forever.wait();
}
