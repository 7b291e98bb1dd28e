#pragma once
#include <istream>
#include <string>
#include "core/RecordList.h"

namespace Quellstor {

class QSXmlHandler;

class VarmelXmlParser
{
public:
    // Parses the whole stream and returns the records completed before the end
    // or before the first parse error, which is logged and not thrown.
    static RecordList parseVarmelXML(const std::string& recordName, std::istream& in);

    // Runs a namespace-aware SAX parser over the stream with the handler as its
    // content and lexical handler; parse errors are thrown as Poco exceptions.
    static void parse(QSXmlHandler& handler, std::istream& in);
};

} // namespace Quellstor
