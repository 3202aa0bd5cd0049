#include "dsp/Suppressor.h"

namespace shape
{

template class BasicSuppressor<11, 8>;

} // namespace shape
