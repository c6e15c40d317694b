#pragma once

// The arrow placement of scroll bars that the user chose: one shared answer,
// read on first use and again when told the setting changed.
class AppleScrollBarVariantHelper
{
public:
    static int currentVariant();
    static void appleAquaScrollBarVariantChanged();

private:
    static int &variant();
};
