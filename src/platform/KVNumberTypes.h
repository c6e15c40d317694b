#pragma once

#include <QMetaType>
#include <QVariant>

// Which QVariant types hold a number. Property lists, settings and the
// size texts all take any integral or floating type a caller hands over, so
// the lists of types live here once. A boolean is no number here.
class KVNumberTypes
{
public:
    static bool isSignedInteger(const QVariant &v)
    {
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
            return true;
        default:
            return false;
        }
    }

    static bool isUnsignedInteger(const QVariant &v)
    {
        switch (v.typeId()) {
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::ULong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            return true;
        default:
            return false;
        }
    }

    static bool isInteger(const QVariant &v) { return isSignedInteger(v) || isUnsignedInteger(v); }

    static bool isReal(const QVariant &v)
    {
        return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
    }

    // A single character type (char, signed char, unsigned char).
    static bool isCharacter(const QVariant &v)
    {
        return v.typeId() == QMetaType::Char || v.typeId() == QMetaType::SChar || v.typeId() == QMetaType::UChar;
    }
};
