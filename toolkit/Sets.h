// Small sets of enumeration members, held in one byte or word with bit n for ordinal n, as the
// component interfaces store them (a form description records the bits).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace toolkit {

template <class E, class Bits = std::uint8_t>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members)
    {
        for (E m : members)
            bits_ = Bits(bits_ | bit(m));
    }
    static constexpr TSet FromBits(Bits b)
    {
        TSet s;
        s.bits_ = b;
        return s;
    }

    constexpr Bits ToBits() const { return bits_; }
    constexpr bool Contains(E m) const { return (bits_ & bit(m)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TSet& Include(E m)
    {
        bits_ = Bits(bits_ | bit(m));
        return *this;
    }
    constexpr TSet& Exclude(E m)
    {
        bits_ = Bits(bits_ & ~bit(m));
        return *this;
    }
    constexpr TSet operator+(TSet o) const { return FromBits(Bits(bits_ | o.bits_)); }
    constexpr TSet operator-(TSet o) const { return FromBits(Bits(bits_ & ~o.bits_)); }
    constexpr TSet operator*(TSet o) const { return FromBits(Bits(bits_ & o.bits_)); }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr Bits bit(E m) { return Bits(Bits(1) << unsigned(std::underlying_type_t<E>(m))); }
    Bits bits_ = 0;
};

// The keys and mouse buttons held during an input event.
enum class TShiftStateMember : std::uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateMember>;
inline constexpr TShiftStateMember ssShift = TShiftStateMember::ssShift;
inline constexpr TShiftStateMember ssAlt = TShiftStateMember::ssAlt;
inline constexpr TShiftStateMember ssCtrl = TShiftStateMember::ssCtrl;
inline constexpr TShiftStateMember ssLeft = TShiftStateMember::ssLeft;
inline constexpr TShiftStateMember ssRight = TShiftStateMember::ssRight;
inline constexpr TShiftStateMember ssMiddle = TShiftStateMember::ssMiddle;
inline constexpr TShiftStateMember ssDouble = TShiftStateMember::ssDouble;

} // namespace toolkit
