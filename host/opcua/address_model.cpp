#include "host/opcua/address_model.h"

#include <charconv>
#include <map>
#include <optional>
#include <set>

namespace host::opcua {
namespace {

struct Element {
    std::string base;
    int32_t index;
};

// "NAME[3]" as ("NAME", 3); anything else is no array element.
std::optional<Element> array_element(const std::string &name) {
    if (name.size() < 4 || name.back() != ']') return std::nullopt;
    const size_t open = name.rfind('[');
    if (open == std::string::npos || open == 0) return std::nullopt;
    int32_t index = 0;
    const char *first = name.data() + open + 1;
    const char *last = name.data() + name.size() - 1;
    const auto r = std::from_chars(first, last, index);
    if (r.ec != std::errc() || r.ptr != last || first == last) return std::nullopt;
    return Element{name.substr(0, open), index};
}

std::string parent_of(const std::string &id) {
    const size_t dot = id.rfind('.');
    return dot == std::string::npos ? std::string() : id.substr(0, dot);
}

std::string last_part(const std::string &id) {
    const size_t dot = id.rfind('.');
    return dot == std::string::npos ? id : id.substr(dot + 1);
}

}  // namespace

AddressModel build_model(const Manifest &manifest) {
    // Candidate arrays: every element of a base name, by its index.
    std::map<std::string, std::map<int32_t, const Variable *>> arrays;
    std::set<std::string> scalar_names;
    for (const Variable &v : manifest.variables()) {
        if (auto e = array_element(v.name))
            arrays[e->base][e->index] = &v;
        else
            scalar_names.insert(v.name);
    }
    // An array is kept only when its elements share a type, no index in its
    // range is missing and no scalar has its name; otherwise each element is
    // a variable of its own, named as in the manifest.
    std::set<std::string> whole;
    for (const auto &[base, elements] : arrays) {
        const Type type = elements.begin()->second->type;
        bool ok = !scalar_names.count(base) && !(base.find('[') != std::string::npos);
        int32_t expected = elements.begin()->first;
        for (const auto &[index, v] : elements) {
            ok = ok && v->type == type && index == expected;
            ++expected;
        }
        if (ok) whole.insert(base);
    }

    AddressModel model;
    std::set<std::string> objects;
    auto add_parents = [&](const std::string &id) {
        std::vector<std::string> chain;
        for (std::string p = parent_of(id); !p.empty() && !objects.count(p); p = parent_of(p)) chain.push_back(p);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            objects.insert(*it);
            model.objects.push_back({*it, last_part(*it), parent_of(*it)});
        }
    };
    std::set<std::string> done;
    for (const Variable &v : manifest.variables()) {
        const auto e = array_element(v.name);
        if (e && whole.count(e->base)) {
            if (!done.insert(e->base).second) continue;
            ModelVariable mv{e->base, last_part(e->base), parent_of(e->base), v.type, {}, 0, true};
            const auto &elements = arrays[e->base];
            mv.lower_bound = elements.begin()->first;
            for (const auto &entry : elements) mv.indexes.push_back(entry.second->index);
            add_parents(mv.id);
            model.variables.push_back(std::move(mv));
            continue;
        }
        add_parents(v.name);
        model.variables.push_back({v.name, last_part(v.name), parent_of(v.name), v.type, {v.index}, 0, false});
    }
    return model;
}

}  // namespace host::opcua
