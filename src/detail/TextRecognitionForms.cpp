#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"

namespace zemblaro {

CardView* ActionDetailBuilder::makeTextRecognitionCard(const AutoActionPtr&, DisposeBag&)
{
    return nullptr;
}

CardView* ActionDetailBuilder::makeOCRScrollCard(const AutoActionPtr&, DisposeBag&)
{
    return nullptr;
}

}  // namespace zemblaro
