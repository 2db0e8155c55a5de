/*
 * Holds the single out-of-line definition of the IViewInfo destructor, which callers link against.
 */
#include "viewer/ViewInfo.h"

IViewInfo::~IViewInfo() = default;
