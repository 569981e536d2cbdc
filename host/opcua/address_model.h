// The controller's variables as the OPC UA address space holds them, worked
// out from the manifest alone: a dotted name is a member of a function block
// instance ("TMR1.ET" is the member ET of the object TMR1), and the elements
// NAME[lo]..NAME[hi] of one type with no index missing make one array NAME.
// Every node's string identifier is the variable's own name, so that a client
// finds "TMR1.ET" as ns=1;s=TMR1.ET.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module/manifest.h"

namespace host::opcua {

struct ModelVariable {
    std::string id;      // the node's string identifier: the name, without an array's index
    std::string browse;  // the last part of the name
    std::string parent;  // the identifier of the object it belongs to; empty: the controller
    Type type;
    std::vector<uint32_t> indexes;  // one for a scalar; an array's elements in order
    int32_t lower_bound = 0;        // an array's first index
    bool is_array = false;
};

struct ModelObject {
    std::string id;      // "TMR1", "A.B"
    std::string browse;  // "TMR1", "B"
    std::string parent;  // empty: the controller
};

struct AddressModel {
    std::vector<ModelObject> objects;  // parents before their members
    std::vector<ModelVariable> variables;
};

AddressModel build_model(const Manifest &manifest);

}  // namespace host::opcua
