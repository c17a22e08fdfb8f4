/*
** The tests' association layer (fake_asf.h): services 16, 6, 7 and 17
** over heap blocks of exact sizes, with scripted replies (or a
** responder's) and injected failures.
*/
#include "fake_asf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "asf_call.h"
#include "asf_connect_records.h"
#include "os_env.h"

namespace sqli_test {

namespace {
FakeAsf *installed = nullptr;
// Status given for malformed requests, out-of-range services, mismatched buffers and services the
// fake does not serve.
constexpr int32_t asf_bad_request = -25563;
}  // namespace

// Saves the current table in previous_ and points sqli_asf at this instance's table; a second live
// instance throws, so only one fake serves at a time and the destructor restores the saved table.
FakeAsf::FakeAsf()
    : previous_(sqli_asf),
      table_ {&FakeAsf::call, &FakeAsf::free_nsreg, &FakeAsf::sig_switch},
      calls_(ASF_SVC_MAX + 1, 0) {
  if (installed != nullptr) throw std::logic_error("a FakeAsf is already installed");
  installed = this;
  sqli_asf = &table_;
}

FakeAsf::~FakeAsf() {
  sqli_asf = previous_;
  installed = nullptr;
}

// Appends the bytes to replies_ and records where each chunk ends; each receive delivers at most
// one chunk. Cuts are used in order and the last one repeats, so 10 bytes with cuts {3,4} end at
// +3, +7 and +10. No cuts gives one chunk, and empty bytes add no cut point.
void FakeAsf::script_reply(const Bytes &bytes, std::vector<int> cuts) {
  size_t at = replies_.size();
  const size_t end = at + bytes.size();
  replies_.insert(replies_.end(), bytes.begin(), bytes.end());
  if (cuts.empty()) cuts.push_back(static_cast<int>(bytes.size()));
  size_t k = 0;
  while (at < end) {
    const int cut = cuts[std::min(k++, cuts.size() - 1)];
    // A cut below 1 counts as 1, so every pass advances and the loop ends.
    at = std::min(end, at + static_cast<size_t>(std::max(cut, 1)));
    cut_points_.push_back(at);
  }
}

// Queues one again-status failure per time; each is used up by one call of that service.
void FakeAsf::time_out(int service, int times) {
  for (int i = 0; i < times; ++i)
    injected_.push_back({service, {asf_status_again, 0, ""}});
}

// Failures for one service are used in the order queued, one per call, by inject.
void FakeAsf::fail(int service, int32_t status, int32_t oserr, const std::string &errstr) {
  injected_.push_back({service, {status, oserr, errstr}});
}

// After n reply bytes, receives return this failure instead of the no-more-replies status, and
// keep returning it because it is never cleared.
void FakeAsf::fail_after(size_t n, int32_t status, int32_t oserr, const std::string &errstr) {
  fail_at_set_ = true;
  fail_at_ = n;
  fail_at_failure_ = {status, oserr, errstr};
}

// Scripted replies, cut points and queued failures stay, so the next receive replays the replies
// from the first byte; received buffers are dropped.
void FakeAsf::rewind() {
  delivered_ = 0;
  answered_ = 0;
  received_.clear();
  sent_.clear();
  timeouts_.clear();
}

// Includes the partial chunks recorded by sends that timed out.
Bytes FakeAsf::sent_bytes() const {
  Bytes out;
  for (const Bytes &b : sent_)
    out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The three static entries in table_ forward to the one installed instance.
int FakeAsf::call(asfsvcctl *ctl, asfsvcreq *req) { return installed->serve(ctl, req); }

// Frees the strings heap_text made for the directory service; the count of live registries lets a
// test check that every registry it got was freed.
void FakeAsf::free_nsreg(NSReg *reg) {
  if (reg == nullptr) return;
  for (int i = 0; i < reg->count; ++i) {
    delete[] reg->entry[i].servername;
    delete[] reg->entry[i].dbpath;
    delete[] reg->entry[i].addrtext;
  }
  delete reg;
  --installed->live_registries_;
}

int FakeAsf::sig_switch(int mode) {
  installed->sig_modes_.push_back(mode);
  return 0;
}

namespace {

// Copies the terminator too; the result is freed with delete[] by free_nsreg.
char *heap_text(const std::string &s) {
  char *out = new char[s.size() + 1];
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Marks a null pointer so tests can tell it from an empty string.
std::string text_or_null(const char *s) { return s != nullptr ? std::string(s) : "<null>"; }

// product is truncated to its fixed field; strings go on the heap only for the directory service,
// where an empty dbpath becomes null.
void fill_entry(NSEntry *e, const FakeEntry &f, bool heap) {
  std::snprintf(e->product, sizeof e->product, "%s", f.product.c_str());
  if (heap) {
    e->servername = heap_text(f.server);
    e->dbpath = f.dbpath.empty() ? nullptr : heap_text(f.dbpath);
    e->addrtext = heap_text(f.addrtext);
  }
  e->addrkind = f.addrkind;
}

}  // namespace

/* The records of a connect response: the server's parameters and its
** status record, alive until the next connect. */
struct FakeAsf::ResponseRecords {
  ascbinreq params {};
  pfstatus status {};
  std::vector<pfmsgent> msgs;
  // Owns the message texts that the entries in msgs point into.
  std::vector<std::string> texts;
  pfconkind other {};
  pfrequest request {};
};

// Records what the caller passed in request words 2, 3, 4, 7, 8 and 9, takes the next scripted
// response, builds records that response_ keeps alive until the next connect, and returns them
// through words 10, 12 and 13.
int FakeAsf::serve_connect(asfsvcctl *ctl, asfsvcreq *req) {
  FakeConnectSeen seen;
  seen.namekind = static_cast<int32_t>(req->word[2]);
  seen.dbenv = text_or_null(reinterpret_cast<const char *>(req->word[3]));
  seen.retries = static_cast<int32_t>(req->word[4]);
  seen.timeout = ctl->timeout;
  if (const auto *p = reinterpret_cast<const ascbinreq *>(req->word[7]); p != nullptr) {
    seen.progname = p->progname;
    seen.version = text_or_null(p->version);
    seen.clientid = text_or_null(p->clientid);
    seen.pfname = text_or_null(p->pfname);
    seen.words = {p->word[0], p->word[1], p->word[2]};
    seen.userkind = p->userkind;
    seen.user = text_or_null(p->user);
    seen.pair_level = p->pairs.level;
    seen.pair_version = p->pairs.version;
  }
  // If DBPATH appears more than once, the last value is kept.
  if (const auto *ev = reinterpret_cast<const evlist_t *>(req->word[8]); ev != nullptr)
    for (int i = 0; i < ev->count; ++i)
      if (ev->names[i] != nullptr && std::strcmp(ev->names[i], "DBPATH") == 0)
        seen.dbpath = text_or_null(ev->values[i]);
  if (const auto *r = reinterpret_cast<const pfrequest *>(req->word[9]);
      r != nullptr && r->type == asc_pf_conkind && r->rec != nullptr) {
    const auto *k = static_cast<const pfconkind *>(r->rec);
    seen.kind = k->kind;
    seen.flags = k->flags;
    for (size_t i = 0; i < seen.str.size(); ++i)
      seen.str[i] = text_or_null(k->str[i]);
  }
  seen_.push_back(seen);
  FakeConnectResponse answer;
  // With nothing scripted, a default-constructed response is used.
  if (!connects_.empty()) {
    answer = connects_.front();
    connects_.pop_front();
  }
  // Failing statuses other than rejected return before any records are built; a rejection still
  // hands back its records.
  if (answer.status != 0 && answer.status != asf_status_rejected)
    return failed(ctl, {answer.status, 0, "scripted connect failure"});
  auto rec = std::make_shared<ResponseRecords>();
  rec->params.word[0] = answer.server_version;
  rec->status.subkind = asc_sub_status;
  rec->status.errnum = answer.errnum;
  rec->status.isamerr = answer.isamerr;
  rec->status.warnbits = answer.warnbits;
  // Reserving keeps each texts.back().data() valid while later texts are pushed.
  rec->texts.reserve(answer.messages.size());
  for (const auto &[offset, text] : answer.messages) {
    rec->texts.push_back(text);
    rec->msgs.push_back({offset, static_cast<int32_t>(text.size()), rec->texts.back().data()});
  }
  rec->status.count = static_cast<int32_t>(rec->msgs.size());
  rec->status.msgs = rec->msgs.empty() ? nullptr : rec->msgs.data();
  // Without form_ok the reply carries the empty conkind record instead of the status record.
  rec->request = answer.form_ok ? pfrequest {asc_pf_status, &rec->status}
                                : pfrequest {asc_pf_conkind, &rec->other};
  response_ = rec;
  const size_t n = seen_.size() - 1;
  // The nth connect gets assocs_[n] and later ones reuse the last; with three associations, the
  // fifth connect (n = 4) gets assocs_[2].
  void *assoc = &assocs_[std::min(n, assocs_.size() - 1)];
  ctl->ascid = assoc;
  req->word[10] = reinterpret_cast<uintptr_t>(&rec->params);
  req->word[12] = reinterpret_cast<uintptr_t>(&rec->request);
  req->word[13] = reinterpret_cast<uintptr_t>(assoc);
  // The rejection goes out with the filled words, and errnum travels as the OS error.
  if (answer.status == asf_status_rejected) {
    ctl->asfcode = asf_status_rejected;
    ctl->oserr = answer.errnum;
    return -1;
  }
  return 0;
}

// Returns -1 so service code can return its result directly; errstr is cut to the control block's
// buffer.
int FakeAsf::failed(asfsvcctl *ctl, const Failure &f) {
  ctl->asfcode = f.status;
  ctl->oserr = f.oserr;
  std::snprintf(ctl->errstr, sizeof ctl->errstr, "%s", f.errstr.c_str());
  return -1;
}

// Looks without consuming, so the send service can act on the coming failure before inject takes
// it.
const FakeAsf::Failure *FakeAsf::next_failure(int service) const {
  for (const auto &[s, f] : injected_)
    if (s == service) return &f;
  return nullptr;
}

bool FakeAsf::inject(int service, asfsvcctl *ctl) {
  for (auto it = injected_.begin(); it != injected_.end(); ++it)
    if (it->first == service) {
      failed(ctl, it->second);
      injected_.erase(it);
      return true;
    }
  return false;
}

// At least one byte is allocated, so a zero-length buffer still has a valid pointer.
std::unique_ptr<FakeAsf::Buffer> FakeAsf::make_buffer(size_t size) {
  auto buffer = std::make_unique<Buffer>();
  buffer->data.reset(new char[std::max<size_t>(size, 1)]);
  buffer->ctl.buff = buffer->ctl.p = buffer->data.get();
  buffer->ctl.lbuff = buffer->ctl.size = static_cast<int32_t>(size);
  buffer->ctl.type = -1;
  return buffer;
}

// Counts the call, keeps its timeout, request and association per service, and clears the error
// fields before dispatching.
int FakeAsf::serve(asfsvcctl *ctl, asfsvcreq *req) {
  if (ctl == nullptr || req == nullptr) return -1;
  const auto service = static_cast<int>(req->word[0]);
  if (service < 0 || service > ASF_SVC_MAX) return failed(ctl, {asf_bad_request, 0, ""});
  ++calls_[static_cast<size_t>(service)];
  timeouts_.push_back(ctl->timeout);
  last_req_[static_cast<size_t>(service)] = *req;
  last_assoc_[static_cast<size_t>(service)] = ctl->ascid;
  ctl->asfcode = 0;
  ctl->oserr = 0;
  ctl->errstr[0] = '\0';
  switch (service) {
    case asf_svc_sendbuf: {
      if (inject(service, ctl)) return -1;
      /* Each association is lent a buffer of its own. */
      std::unique_ptr<Buffer> &lent = sends_[ctl->ascid];
      // A buffer is made only on the first ask; asking again before the send returns the same
      // buffer.
      if (lent == nullptr) lent = make_buffer(static_cast<size_t>(send_size_));
      req->word[2] = reinterpret_cast<uintptr_t>(&lent->ctl);
      return 0;
    }
    case asf_svc_send: {
      /* The buffer lent, whichever association asked for it (a caller may
      ** name the association only after its I/O record was set up). */
      auto it = std::find_if(sends_.begin(), sends_.end(), [req](const auto &entry) {
        return entry.second != nullptr &&
               req->word[3] == reinterpret_cast<uintptr_t>(&entry.second->ctl);
      });
      // The send must mark half 2 of word 2 as -1 and name a lent buffer's control block in word
      // 3.
      if (asf_req_half(req, 2) != -1 || it == sends_.end())
        return failed(ctl, {asf_bad_request, 0, "not the send buffer"});
      std::unique_ptr<Buffer> &lent = it->second;
      rscbufctl &b = lent->ctl;
      const char *end = b.buff + b.lbuff;
      // The range from p for size bytes must lie inside the buffer.
      if (b.size < 0 || b.p < b.buff || b.p + b.size > end)
        return failed(ctl, {asf_bad_request, 0, "send length outside the buffer"});
      // Before a timeout, up to timeout_progress_ bytes count as sent and the buffer moves past
      // them: with 100 bytes and progress 30, 30 are recorded, 70 remain, and the retry sends
      // those 70.
      if (const Failure *f = next_failure(service); f != nullptr && f->status == asf_status_again) {
        const int step = std::min(timeout_progress_, static_cast<int>(b.size));
        if (step > 0) {
          sent_.emplace_back(b.p, b.p + step);
          b.p += step;
          b.size -= step;
        }
      }
      if (inject(service, ctl)) return -1;
      sent_.emplace_back(b.p, b.p + b.size);
      // Only a successful send drops the buffer, so the next sendbuf lends a fresh one while a
      // failed send keeps its buffer for the retry.
      lent.reset();
      return 0;
    }
    case asf_svc_receive: {
      if (asf_req_half(req, 2) != -1) return failed(ctl, {asf_bad_request, 0, "receive argument"});
      if (inject(service, ctl)) return -1;
      /* The buffer an association received before is its own until this
      ** receive: another association's receive leaves it in place. */
      std::unique_ptr<Buffer> &received = received_[ctl->ascid];
      received.reset();
      // The responder runs only once every scripted byte is delivered and sent chunks remain
      // unanswered; those chunks are joined into one request.
      if (responder_ && delivered_ >= replies_.size() && answered_ < sent_.size()) {
        Bytes request;
        for (; answered_ < sent_.size(); ++answered_)
          request.insert(request.end(), sent_[answered_].begin(), sent_[answered_].end());
        script_reply(responder_(request), responder_cuts_);
      }
      const size_t stop = fail_at_set_ ? std::min(fail_at_, replies_.size()) : replies_.size();
      if (delivered_ >= stop) {
        if (fail_at_set_) return failed(ctl, fail_at_failure_);
        return failed(ctl, {-25582, 0, "no more replies scripted"});
      }
      // Delivery stops at the first cut past what was delivered, or at stop: with cuts 3, 7 and 10
      // and 3 delivered, bytes 3 to 7 go out, or 3 to 5 under fail_after(5).
      size_t end = stop;
      for (size_t cut : cut_points_)
        if (cut > delivered_) {
          end = std::min(end, cut);
          break;
        }
      received = make_buffer(end - delivered_);
      std::memcpy(received->data.get(), replies_.data() + delivered_, end - delivered_);
      delivered_ = end;
      asf_req_set_half(req, 2, -1);
      req->word[3] = reinterpret_cast<uintptr_t>(&received->ctl);
      return 0;
    }
    // Word 2 must name this association's current received buffer; freeing it is counted in
    // released_.
    case asf_svc_recvbuf_free: {
      if (inject(service, ctl)) return -1;
      const auto it = received_.find(ctl->ascid);
      if (it == received_.end() || it->second == nullptr ||
          req->word[2] != reinterpret_cast<uintptr_t>(&it->second->ctl))
        return failed(ctl, {asf_bad_request, 0, "not the received buffer"});
      it->second.reset();
      ++released_;
      return 0;
    }
    case asf_svc_abort: /* the association ends; calls(asf_svc_abort) tells the test */
      return inject(service, ctl) ? -1 : 0;
    // These services do nothing except fail when a failure is injected.
    case asf_svc_init:
    case asf_svc_resync:
    case asf_svc_release:
    case asf_svc_term:
      return inject(service, ctl) ? -1 : 0;
    // At most NS_MAX_ENTRIES entries are copied; the registry passes to the caller through word 6,
    // and only free_nsreg lowers the live count.
    case asf_svc_directory: {
      if (inject(service, ctl)) return -1;
      auto reg = std::make_unique<NSReg>();
      reg->count = static_cast<int32_t>(std::min<size_t>(registry_.size(), NS_MAX_ENTRIES));
      for (int i = 0; i < reg->count; ++i)
        fill_entry(&reg->entry[i], registry_[static_cast<size_t>(i)], true);
      ++live_registries_;
      req->word[6] = reinterpret_cast<uintptr_t>(reg.release());
      return 0;
    }
    case asf_svc_connect:
      if (inject(service, ctl)) return -1;
      return serve_connect(ctl, req);
    case asf_svc_attribute: {
      if (inject(service, ctl)) return -1;
      if (req->word[1] != 7) return failed(ctl, {asf_bad_request, 0, "attribute code"});
      // The record is rebuilt on each call and its string pointers point into entry_, so they stay
      // valid only while entry_ is unchanged.
      entry_record_ = std::make_unique<NSEntry>();
      fill_entry(entry_record_.get(), entry_, false);
      entry_record_->servername = entry_.server.data();
      entry_record_->addrtext = entry_.addrtext.data();
      entry_slot_ = no_entry_ ? nullptr : entry_record_.get();
      // Word 2 gets the address of the slot, which holds null when no_entry_ is set.
      req->word[2] = reinterpret_cast<uintptr_t>(&entry_slot_);
      return 0;
    }
    default:
      return failed(ctl, {asf_bad_request, 0, "service not served by the fake"});
  }
}

}  // namespace sqli_test
