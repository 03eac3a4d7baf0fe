#include "engine/DiruzuEngine.h"

namespace diruzu {

DiruzuEngine::DiruzuEngine(QObject* parent) : QObject(parent)
{
}

DiruzuEngine::~DiruzuEngine() = default;

}  // namespace diruzu
