#pragma once

#include <cstdint>

#include "library_format.h"

// The fields of one material entry, in file order. Everything that reads or
// writes entries walks them here: the check, the apply into a record, the
// listing and the encoding each bring a visitor that acts on the fields as
// they come, so a field is added or moved in this one place.
//
// A visitor has these steps, called in this order; each returns false to end
// the walk (a field that does not fit):
//   Id()                        the 8-byte identifier
//   Name()                      the name length, then that many bytes
//   MaterialBlocks()            the three opaque blocks of the material
//   ParamCount(int32_t& count)  the parameter count, which it sets
//   for each parameter:  Item(EntryItem::Parameter, number, count), ParamTag(), ParamValues()
//                        (ParamValues: the value length, then that many bytes)
//   Item(EntryItem::None, 0, 0)
//   TextureCount(int32_t& count)
//   for each texture:    Item(EntryItem::Texture, number, count), TextureBlocks(), TextureName()
//                        (TextureName: the name length, then that many bytes)
//   Item(EntryItem::None, 0, 0)
// Item numbers count from 1. A count that is negative ends the walk.
template <typename Visitor>
bool WalkEntry(Visitor& visitor) {
    if (!visitor.Id() || !visitor.Name() || !visitor.MaterialBlocks()) {
        return false;
    }
    int32_t params = 0;
    if (!visitor.ParamCount(params)) {
        return false;
    }
    // Every parameter and texture takes bytes, so a count the bytes cannot
    // back ends its loop at the first piece that is not there.
    for (int32_t j = 0; j < params; ++j) {
        visitor.Item(EntryItem::Parameter, j + 1, params);
        if (!visitor.ParamTag() || !visitor.ParamValues()) {
            return false;
        }
    }
    visitor.Item(EntryItem::None, 0, 0);
    int32_t textures = 0;
    if (!visitor.TextureCount(textures)) {
        return false;
    }
    for (int32_t j = 0; j < textures; ++j) {
        visitor.Item(EntryItem::Texture, j + 1, textures);
        if (!visitor.TextureBlocks() || !visitor.TextureName()) {
            return false;
        }
    }
    visitor.Item(EntryItem::None, 0, 0);
    return true;
}
