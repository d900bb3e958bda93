// FIXME: placeholder until the .x reader lands; every load fails and leaves the builder empty.
#include "retained/MeshBuilder.h"

bool IDirect3DRMMeshBuilder::Load(const char*, const char*, std::uint32_t, void*, void*)
{
    Empty();
    return false;
}

bool IDirect3DRMMeshBuilder::LoadFromMemory(const void*, std::size_t)
{
    Empty();
    return false;
}
