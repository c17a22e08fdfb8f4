/*
** connection_accessors.cpp: what programs and the rest of the runtime
** read of the current connection (its record and name, its server, its
** FLOAT-as-DECIMAL flag, its last transaction event), the user records a
** CONNECT takes, and the list locks of a runtime with one thread per
** process.
*/
#include <cstring>

#include "os_context.h"
#include "os_env.h"
#include "os_gentcb.h"
#include "os_glsenv.h"
#include "os_glsenvs.h"
#include "os_trace.h"
#include "sqli_asf.h"
#include "sqli_blob.h"
#include "sqli_conn.h"
#include "sqli_diag_internal.h"
#include "sqli_errors.h"
#include "sqli_handshake.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_seams.h"
#include "sqli_wire.h"

/* ---- Accessors ----------------------------------------------------------------------------- */

sqli_conn *dvz_getcur_conn(void) {
  sqli_tcb *tcb = getsqlitcb();
  return tcb != nullptr ? tcb->curconn : nullptr;
}

char *dvz_getcur_conn_name(void) {
  sqli_conn *conn = dvz_getcur_conn();
  return conn != nullptr ? conn->name : nullptr;
}

int _sqcurconninfo(char **server, char **host, char *type) {
  sqli_conn *conn = dvz_getcur_conn();
  if (conn == nullptr) return -1;
  *server = conn->server_name;
  *host = conn->host_name;
  *type = conn->server_type;
  return 0;
}

int _iqftodflag(sqli_tcb *tcb) { return tcb->curconn != nullptr ? tcb->curconn->dbflags[3] : 0; }

int dvz_xactevent(int16_t *event) {
  sqli_conn *conn = dvz_getcur_conn();
  if (conn == nullptr) return SQLI_E_NO_CONNECTION;
  if ((conn->capabilities & sqli_cap_extended) == 0) return SQLI_E_NO_EVENTS;
  if (conn->xact_event[0] == -1) return SQLI_E_NO_RECORD;
  for (int i = 0; i < 3; ++i)
    event[i] = conn->xact_event[i];
  conn->xact_event[0] = -1;
  return 0;
}

/* ---- User records --------------------------------------------------------------------------- */

/* A kind-1 record, its pair of text pointers and the texts are one block. */
dvz_conn_user *dvz_alloc_conn_user(const char *user, const char *password) {
  const size_t nu = user != nullptr ? std::strlen(user) + 1 : 0;
  const size_t np = password != nullptr ? std::strlen(password) + 1 : 0;
  const size_t head = sizeof(dvz_conn_user) + 2 * sizeof(char *);
  auto *block = static_cast<char *>(sqli_alloc(head + nu + np));
  if (block == nullptr) return nullptr;
  auto *rec = reinterpret_cast<dvz_conn_user *>(block);
  auto **pair = reinterpret_cast<char **>(block + sizeof(dvz_conn_user));
  char *texts = block + head;
  pair[0] = nu != 0 ? static_cast<char *>(std::memcpy(texts, user, nu)) : nullptr;
  pair[1] = np != 0 ? static_cast<char *>(std::memcpy(texts + nu, password, np)) : nullptr;
  rec->kind = DVZ_CONN_USER_PASSWORD;
  rec->data = pair;
  return rec;
}

void dvz_free_conn_user(dvz_conn_user **user) {
  if (user == nullptr) return;
  sqli_release(*user);
  *user = nullptr;
}

dvz_conn_user *dvz_alloc_conn_cred(void *credential) {
  auto *rec = static_cast<dvz_conn_user *>(sqli_alloc(sizeof(dvz_conn_user)));
  if (rec == nullptr) return nullptr;
  rec->kind = DVZ_CONN_USER_CREDENTIAL;
  rec->data = credential;
  return rec;
}

void dvz_free_conn_cred(dvz_conn_user **user) { dvz_free_conn_user(user); }

/* ---- No-op locks ------------------------------------------------------------------------------ */

int _sqLockList(void) { return 0; }
int _sqUnlockList(void) { return 0; }
int _sqLockGlobal(void) { return 0; }
int _sqUnlockGlobal(void) { return 0; }
int _sqThreadCleanup(void) { return 0; }
