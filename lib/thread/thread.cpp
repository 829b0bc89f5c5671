#include "QVLib/Thread.h"

#include "platform/thread.h"

namespace QVLib {
namespace Thread {

CBaseCrititalSection::CBaseCrititalSection() : m_pSection(new qv::platform::RecursiveMutex) {}

CBaseCrititalSection::~CBaseCrititalSection() { delete m_pSection; }

CBaseCrititalSection& CBaseCrititalSection::operator=(const CBaseCrititalSection&) {
  // Each section keeps its own lock; sharing one would break both owners.
  return *this;
}

void CBaseCrititalSection::Lock() const { m_pSection->Lock(); }

void CBaseCrititalSection::Unlock() const { m_pSection->Unlock(); }

CAutoCrititalSection::CAutoCrititalSection(const CBaseCrititalSection* section) : m_pSection(section) {
  if (m_pSection != nullptr) m_pSection->Lock();
}

CAutoCrititalSection::~CAutoCrititalSection() {
  if (m_pSection != nullptr) m_pSection->Unlock();
}

CBaseEvent::CBaseEvent(int bAutoReset) : m_hEvent(new qv::platform::Event(bAutoReset == 0)) {}

CBaseEvent::~CBaseEvent() { delete m_hEvent; }

int CBaseEvent::Set() {
  m_hEvent->Set();
  return 1;
}

int CBaseEvent::Reset() {
  m_hEvent->Reset();
  return 1;
}

int CBaseEvent::Wait(uint32_t dwMilliseconds) { return m_hEvent->Wait(dwMilliseconds) ? 1 : 0; }

qv::platform::Event* CBaseEvent::EventHandle() const { return m_hEvent; }

QVThread::~QVThread() { delete m_hThread; }

int QVThread::Start() {
  if (m_pRun == nullptr) return 0;
  QVRunnable* run = m_pRun;
  std::unique_ptr<qv::platform::Thread> thread =
      qv::platform::Thread::Create([run] { return run->Run(); }, /*suspended=*/true);
  if (!thread) return 0;
  // Raising above normal needs privileges; without them the thread runs at
  // normal priority, as a refused priority change leaves it on Windows.
  thread->SetPriority(m_nPriority);
  thread->Resume();
  delete m_hThread;
  m_hThread = thread.release();
  return 1;
}

uint32_t QVThread::Suspend() {
  return m_hThread != nullptr ? m_hThread->Suspend() : qv::platform::kSuspendFailed;
}

uint32_t QVThread::Resume() {
  return m_hThread != nullptr ? m_hThread->Resume() : qv::platform::kSuspendFailed;
}

qv::platform::Thread* QVThread::ThreadHandle() const { return m_hThread; }

}  // namespace Thread
}  // namespace QVLib
