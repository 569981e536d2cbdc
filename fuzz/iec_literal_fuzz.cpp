// Fuzz target: the host tool's reading and printing of IEC literals.
//
// The first byte picks one of the 20 elementary types, the rest is the text an
// operator types after NAME= (or a scenario holds). Whatever the text, reading
// it must not fault, and a refusal must say why. Every literal that is
// accepted becomes an image of exactly the type's size, and printing that
// image in the tool's own notation gives a text that reads back to the very
// same bytes: what the tool shows can always be typed in again.
//
// The same bytes are also taken as a raw image of the type, as a snapshot
// from a module could hold them, STRING length bytes above 126 included: the
// printer must stay inside the image. An image that a module's value can
// really have (a BOOL of 0 or 1, a number that is not a NaN, a TIME whose two
// fields share their sign, a STRING within its capacity and zero beyond its
// length) must print to a text that reads back to the same bytes too: what
// the tool shows of a running module can always be typed in again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host/module/iec_literal.h"

namespace {

// Whether a module's variable of this type can hold the image.
bool real_value(host::Type type, const std::vector<uint8_t> &image) {
    switch (type) {
        case host::Type::BOOL: return image[0] <= 1;
        case host::Type::REAL: {
            float f;
            std::memcpy(&f, image.data(), sizeof f);
            return !std::isnan(f);
        }
        case host::Type::LREAL: {
            double d;
            std::memcpy(&d, image.data(), sizeof d);
            return !std::isnan(d);
        }
        case host::Type::TIME: {
            int32_t sec, nsec;
            std::memcpy(&sec, image.data(), 4);
            std::memcpy(&nsec, image.data() + 4, 4);
            return nsec > -1000000000 && nsec < 1000000000 && !(sec > 0 && nsec < 0) && !(sec < 0 && nsec > 0);
        }
        case host::Type::STRING:
            if (image[0] > 126) return false;
            for (size_t i = 1 + image[0]; i < image.size(); ++i)
                if (image[i] != 0) return false;
            return true;
        default: return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const auto type = static_cast<host::Type>(data[0] % 20);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    std::string error;
    const auto image = host::parse_value(type, text, error);
    if (!image) {
        FUZZ_CHECK(!error.empty());
    } else {
        FUZZ_CHECK(image->size() == host::type_size(type));
        const std::string printed = host::format_value(type, image->data());
        std::string why;
        const auto again = host::parse_value(type, printed, why);
        if (!again || *again != *image) {
            std::fprintf(stderr, "type %s: '%s' printed as '%s' %s\n", host::type_name(type), text.c_str(),
                         printed.c_str(), again ? "reads as other bytes" : ("is refused: " + why).c_str());
            FUZZ_CHECK(!"a printed literal reads back as the same bytes");
        }
    }

    // The text as raw image bytes, in a buffer of exactly the type's size.
    std::vector<uint8_t> raw(host::type_size(type), 0);
    std::memcpy(raw.data(), data + 1, std::min(raw.size(), size - 1));
    const std::string shown = host::format_value(type, raw.data());
    if (real_value(type, raw)) {
        std::string why;
        const auto again = host::parse_value(type, shown, why);
        if (!again || *again != raw) {
            std::fprintf(stderr, "type %s: an image printed as '%s' %s\n", host::type_name(type), shown.c_str(),
                         again ? "reads as other bytes" : ("is refused: " + why).c_str());
            FUZZ_CHECK(!"a module's value prints to a literal that reads back as the same bytes");
        }
    }

    std::string why;
    (void)host::parse_duration(text, why);
    return 0;
}
