#pragma once
// One parsed server answer: one map per record element, child element name to text.
#include <map>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>

typedef std::map<std::string, std::string> Record;
typedef boost::shared_ptr<Record> RecordPtr;
typedef std::vector<RecordPtr> RecordList;
