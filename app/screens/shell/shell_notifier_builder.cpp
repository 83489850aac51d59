/*
 * Keeps one subscription to a notifier, stored in `listened_` and `id_`, so that a swapped
 * notifier is left before the new one is joined.
 */
#include "app/screens/shell/shell_notifier_builder.h"

namespace lumitrove::app {

void NotifierBuilderState::DidUpdateWidget(const NotifierBuilder& old) {
  if (old.notifier == widget().notifier) return;
  Unlisten();
  Listen();
}

void NotifierBuilderState::Listen() {
  listened_ = widget().notifier;
  if (listened_) id_ = listened_->AddListener([this] { SetState(); });
}

void NotifierBuilderState::Unlisten() {
  if (listened_) listened_->RemoveListener(id_);
  listened_ = nullptr;
}

}  // namespace lumitrove::app
