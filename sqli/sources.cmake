# Sources of dvz_sqli, relative to sqli/, by layer folder (lowest first):
# one list for the library and for the fuzz project (tests/sqli/fuzz).
set(dvz_sqli_sources
  # context: the process context, sqlca and status recording, diagnostics,
  # the SQLSTATE and DBAPICODE maps, the seams, value transfer
  context/sqli_seams.cpp
  context/runtime_context.cpp
  context/status_recording.cpp
  context/dbapi_maps.cpp
  context/diagnostics.cpp
  context/sqlstate_map.cpp
  context/hostvar_transfer.cpp
  # text: SQL text helpers, the keyword table, cursor names
  text/sql_text.cpp
  text/sql_keywords.cpp
  text/cursor_names.cpp
  # wire: primitives and buffered message I/O, request encoders, bind
  # values and return types, the reply loop and its readers
  wire/wire_io.cpp
  wire/wire_primitives.cpp
  wire/request_encoders.cpp
  wire/bind_values.cpp
  wire/bind_names.cpp
  wire/bind_records.cpp
  wire/return_types.cpp
  wire/reply_loop.cpp
  wire/reply_readers.cpp
  wire/describe_reader.cpp
  # blob: BYTE and TEXT values, locators, server-driven and client files
  blob/file_helpers.cpp
  blob/file_access.cpp
  blob/locator_io.cpp
  blob/blob_values.cpp
  # session: connections, association-service calls, reassociation, the
  # server handshake and session calls
  session/connection_list.cpp
  session/connections.cpp
  session/connection_accessors.cpp
  session/asf_calls.cpp
  session/reassociation.cpp
  session/handshake.cpp
  session/session_calls.cpp
  # rows: the row copy into host variables
  rows/tuple_unpack.cpp
  rows/row_plan.cpp
  rows/stored_fields.cpp
  # statements: statements without a cursor, dynamic SQL, descriptors,
  # cursor records and calls, FETCH (with its arrays of BYTE and TEXT
  # values), insert cursors
  statements/statements.cpp
  statements/dynamic_sql.cpp
  statements/named_descriptors.cpp
  statements/compat_v7.cpp
  statements/cursor_records.cpp
  statements/record_space.cpp
  statements/cursor_calls.cpp
  statements/fetch.cpp
  statements/insert_cursors.cpp
  statements/blob_array_fetch.cpp
  # values: collections and rows, variable-length values, the fast path
  values/collection_checks.cpp
  values/collection_rows.cpp
  values/collection_reads.cpp
  values/collection_cursors.cpp
  values/var_values.cpp
  values/fast_path.cpp
)
