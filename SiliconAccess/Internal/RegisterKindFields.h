// The group record's field of each RegisterKind, for the operations that take the kind
// as a value: the image carries these six field offsets, not the descriptors.
#pragma once

#include "PadQueries.h"

inline constexpr UINT32 PadGroupRecord::*const RegisterKindFields[] = {
    DescriptorOf(GroupRegister::HostOwnership).Offset, DescriptorOf(GroupRegister::GpeEnable).Offset,
    DescriptorOf(GroupRegister::SmiEnable).Offset,     DescriptorOf(GroupRegister::NmiEnable).Offset,
    DescriptorOf(GroupRegister::ConfigLock).Offset,    DescriptorOf(GroupRegister::OutputLock).Offset,
};
static_assert(sizeof(RegisterKindFields) / sizeof(RegisterKindFields[0]) == RegisterKindOutputLock + 1);
