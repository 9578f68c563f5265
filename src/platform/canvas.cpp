/*
 * Names a colour by looking it up in a fixed table, falling back to hexadecimal.
 */
#include "platform/canvas.h"

#include <cstdio>

namespace station {

std::string ColorName(Color c) {
    struct Named {
        Color color;
        std::string_view name;
    };
    static constexpr Named kNames[] = {
        {clBlack, "clBlack"}, {clWhite, "clWhite"},   {clYellow, "clYellow"}, {clAqua, "clAqua"},
        {clFuchsia, "clFuchsia"}, {clRed, "clRed"},   {clGreen, "clGreen"},   {clBlue, "clBlue"},
        {clCream, "clCream"},     {clBtnFace, "clBtnFace"},
    };
    // clWindowText has the same value as clBlack and so comes back as "clBlack".
    for (const auto& n : kNames) {
        if (n.color == c) return std::string(n.name);
    }
    // Room for "#", six digits and the NUL; the mask guarantees six.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(c.rgb & 0xFFFFFF));
    return buf;
}

}  // namespace station
