// Platform/Combine is header-only templates; this unit gives the library a body so that it can be
// linked like every other area.
#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/CurrentValueSubject.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Published.h"
