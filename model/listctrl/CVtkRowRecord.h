#pragma once
// The record behind a row of the tree list: its child records in row order, the cell
// texts kept while the row is collapsed away (first = the label), whether it is
// expanded, its image and a value the owner keeps with the row. The list owns every
// record through the tree of records; rows only point at them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CVtkRowRecord {
    std::vector<std::unique_ptr<CVtkRowRecord>> children;
    std::vector<std::string> cellTexts;
    bool expanded = true;
    int image = -1;
    uint32_t value = 0;
    CVtkRowRecord* parent = nullptr;
};
