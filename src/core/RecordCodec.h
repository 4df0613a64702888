#pragma once
// Records on the wire, coded once: every record type has one table of its
// body keys (key -> field), and a body is decoded into a record, or a record
// encoded into a body, by walking the keys the command catalogue lists for
// that body. So a record is read and written the same way by the client and
// by the local service, and a key the catalogue does not list for a body is
// neither read nor written.
//
//   TMessageItem m;
//   Decode(TBodyReader(CMD_RoomMessage, TDir::ToClient, json), m);
//   TBodyBuilder b(CMD_RoomMessage, TDir::ToClient);
//   Encode(b, m);                   // every key of the body the record has
//   b.put(QLatin1StringView("ok"), true); // keys that are not record fields
//
// Keys that mean a different field in one command (the owner's "userid" of
// the create-room answer, the entering user of 10005) are read and written by
// that command's own code.
#include "core/Protocol.h"
#include "core/Records.h"

namespace kirune {

void Decode(const TBodyReader &r, TMeInfo &u);
void Decode(const TBodyReader &r, TRoomItem &room);
void Decode(const TBodyReader &r, TMessageItem &m);
void Decode(const TBodyReader &r, TOrderItem &o);
void Decode(const TBodyReader &r, TPhoneMesItem &p);
void Decode(const TBodyReader &r, TMusicItem &m);
void Decode(const TBodyReader &r, TFileItem &f);

void Encode(TBodyBuilder &b, const TMeInfo &u);
void Encode(TBodyBuilder &b, const TRoomItem &room);
void Encode(TBodyBuilder &b, const TMessageItem &m);
void Encode(TBodyBuilder &b, const TOrderItem &o);
void Encode(TBodyBuilder &b, const TPhoneMesItem &p);
void Encode(TBodyBuilder &b, const TMusicItem &m);
void Encode(TBodyBuilder &b, const TFileItem &f);

// A contact: an element of "userlist" (contact list, login answer).
void DecodeFriend(const TJsonReader &element, TMeInfo &u);

} // namespace kirune
