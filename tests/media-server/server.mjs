// A small stand-in for a LiveKit media server (an SFU double) for the voice
// tests and the demo. It speaks LiveKit's signalling over a WebSocket at /rtc
// (binary SignalRequest/SignalResponse frames, the two peer connections per
// participant: the client offers on its publisher connection, we offer on its
// subscriber connection), checks the HS256 access token against one API
// key/secret, and forwards RTP between the participants of a room.
//
//   node server.mjs --listen 127.0.0.1:7880 --api-key KEY --api-secret SECRET [--mode M[,M]]
//
// Modes (also from the MEDIA_DOUBLE_MODES environment variable, comma
// separated), each a behaviour of some real server a client must cope with:
//   answer-id-zero        answers every publisher offer with id 0 (servers before 1.9.1)
//   refresh-token=MS      sends a fresh access token MS ms after the join, then every MS ms
//   refuse-publish=SOURCE refuses to publish tracks of that source (camera, microphone,
//                         screen_share) with a RequestResponse NOT_ALLOWED
//   stun=URL              hands out that STUN server in the join response
//   turn=URL[+URL]        hands out these TURN servers (turn:…?transport=udp, turns:…) with
//   turn-secret=SECRET    per-participant credentials from this shared secret (TURN REST
//                         credentials: "<expiry>:<identity>", HMAC-SHA1, as coturn's
//                         use-auth-secret checks them)
//   force-relay           client_configuration.force_relay: clients must use TURN
//   ice-bind=ADDRESS      binds the media sockets to this local address only
//   no-resume             forgets a participant as soon as its signalling connection drops
//                         (by default it is kept RESUME_GRACE_MS for a resume:
//                         reconnect=1&sid=… on /rtc, answered with a ReconnectResponse)
//   reuse-sections        offers a new track in an idle media section of its kind (one whose
//                         track was removed and whose client answered it inactive), with the
//                         section's mid and a new stream, as servers do for clients of
//                         protocol 4 and later (pion's AddTrack); by default every track gets
//                         a section of its own
//   simulcast             receives every layer of a simulcast video track (rids q, h, f) and
//                         sends each subscriber the smallest that covers the size its
//                         UpdateTrackSettings asked for (the largest without one), switching
//                         at a key frame of the new layer with sequence numbers, timestamps
//                         and VP8 picture ids rewritten into one stream (VP8 only; the
//                         "settings" command then names the layer forwarded); by default
//                         only a simulcast track's first layer is forwarded
//   subscriber-primary    the subscriber connection is the primary one, as servers make it for
//                         clients of protocol 3 and later that may subscribe: the join response
//                         says so, the first subscriber offer follows at once with the server's
//                         data channels "_reliable" (ordered) and "_lossy" (unordered, no
//                         retransmits) after the tracks already in the room (protocol 8 and
//                         later: fast start), and the participant becomes active, and is given
//                         the tracks published meanwhile, only once that connection is up and
//                         both channels are open
// Commands on stdin, one a line (what an administrator does through the
// server's API, or the server does when it moves a participant):
//   leave IDENTITY disconnect|reconnect|resume   LeaveRequest with that action, then closes
//   mute IDENTITY SOURCE                         mutes the track (MuteTrackRequest to its owner)
//   unpublish IDENTITY SOURCE                    unpublishes it (TrackUnpublishedResponse)
//   settings IDENTITY                            answers "ok {json}": the UpdateTrackSettings that
//                                                participant sent, by track sid, each with
//                                                whether the track's media is forwarded to it
//   track IDENTITY SOURCE                        answers "ok {json}": the track's mime type and
//                                                codecs, DTX, RED and audio features as the
//                                                client announced them, and the RTCP feedback
//                                                its offer declared
//   sections IDENTITY                            answers "ok [json]": the media sections of its
//                                                subscriber connection, each {mid, kind,
//                                                direction, currentDirection, track (sid or
//                                                null)}, and the data channels opened on it
//
// Prints "listening ws://HOST:PORT" once it accepts connections. Not a
// production server: simulcast only in its mode, no data messages (the data channels of the
// subscriber-primary mode open and stay quiet); audio in Opus, video in VP8,
// VP9 or H.264 as each publisher chose.
//
// Any other address is answered as a server of the version this one claims
// (SERVER_VERSION) answers it: 1.9.0 knows no "/rtc/v1", so such a request
// passes its API-key check (401 for a token it cannot verify) and ends at its
// default handler (404 "404 page not found").
import { createServer } from 'node:http';
import { randomBytes, createHmac } from 'node:crypto';
import { WebSocketServer } from 'ws';
import * as werift from 'werift';
import {
  SignalRequest, SignalResponse, JoinResponse, ParticipantInfo, ParticipantInfo_State,
  ParticipantPermission, TrackInfo, TrackType, Room, SessionDescription, TrickleRequest,
  SignalTarget, TrackPublishedResponse, ParticipantUpdate, SpeakersChanged, SpeakerInfo,
  Pong, LeaveRequest, LeaveRequest_Action, DisconnectReason, TrackUnpublishedResponse,
  TrackSource, MuteTrackRequest, RequestResponse, RequestResponse_Reason, ICEServer,
  ClientConfiguration, ClientConfigSetting, ReconnectResponse, SimulcastCodecInfo, AudioTrackFeature,
} from '@livekit/protocol';
import { createInterface } from 'node:readline';
import { verifyToken, mintToken } from './token.mjs';
import { layersOf, chooseLayer, LayerSelector } from './simulcast.mjs';

const { RTCPeerConnection, MediaStreamTrack, MediaStream, useOPUS, useVP8, useVP9, useH264,
  useSdesMid, useSdesRTPStreamId, useAudioLevelIndication, usePLI, useNACK, useFIR } = werift;
const SDES_RID_URI = 'urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id';

const AUDIO_LEVEL_URI = 'urn:ietf:params:rtp-hdrext:ssrc-audio-level';
const SDES_MID_URI = 'urn:ietf:params:rtp-hdrext:sdes:mid';
const PING_INTERVAL = 5;
const PING_TIMEOUT = 15;
// How long a participant whose signalling connection dropped stays in the
// room, unseen by the others, waiting to resume.
const RESUME_GRACE_MS = 10000;
// An audio level (−dBov, 0 loudest … 127 silence) below this counts as speech.
const SPEAKING_DBOV = 50;
const SERVER_VERSION = '1.9.0';

function parseArgs(argv) {
  const out = { listen: '127.0.0.1:7880', apiKey: process.env.LIVEKIT_API_KEY ?? '',
    apiSecret: process.env.LIVEKIT_API_SECRET ?? '', iceAddresses: ['127.0.0.1'], verbose: false,
    modes: (process.env.MEDIA_DOUBLE_MODES ?? '').split(',').filter(Boolean) };
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    if (a === '--listen') out.listen = v();
    else if (a === '--api-key') out.apiKey = v();
    else if (a === '--api-secret') out.apiSecret = v();
    // "none": let no ICE check succeed (to test clients whose ICE fails).
    else if (a === '--ice-address') out.iceAddresses = v().split(',').filter((x) => x && x !== 'none');
    else if (a === '--verbose') out.verbose = true;
    else if (a === '--mode') out.modes.push(...v().split(',').filter(Boolean));
    else { console.error(`unknown argument ${a}`); process.exit(2); }
  }
  if (!out.apiKey || !out.apiSecret) {
    console.error('usage: node server.mjs --listen HOST:PORT --api-key KEY --api-secret SECRET');
    process.exit(2);
  }
  return out;
}

const config = parseArgs(process.argv);
// "name" → true, "name=value" → "value"; absent → undefined.
const mode = Object.fromEntries(config.modes.map((m) => {
  const at = m.indexOf('=');
  return at < 0 ? [m, true] : [m.slice(0, at), m.slice(at + 1)];
}));
const refusedSources = new Set(String(mode['refuse-publish'] ?? '').split('+').filter(Boolean)
  .map((name) => TrackSource[name.toUpperCase()]));
const log = (...a) => { if (config.verbose) console.error(new Date().toISOString(), ...a); };
const newId = (prefix) => prefix + randomBytes(6).toString('hex');

/** @type {Map<string, {sid: string, name: string, participants: Map<string, Participant>, createdAt: number}>} */
const rooms = new Map();

// "video/vp9" → "video/VP9": the spelling LiveKit's servers report.
function canonicalMime(mime) {
  const [kind, name = ''] = String(mime).split('/');
  const known = { vp8: 'VP8', vp9: 'VP9', h264: 'H264', av1: 'AV1', opus: 'opus' };
  return `${kind.toLowerCase()}/${known[name.toLowerCase()] ?? name}`;
}

function peerConfig() {
  return {
    codecs: {
      audio: [useOPUS({ payloadType: 111, parameters: 'minptime=10;useinbandfec=1' })],
      // A publisher sends one of these; each subscriber gets the codec it was
      // published in (no transcoding, as in a real SFU).
      video: [
        useVP8({ payloadType: 96, rtcpFeedback: [useNACK(), usePLI(), useFIR()] }),
        useVP9({ payloadType: 98, rtcpFeedback: [useNACK(), usePLI(), useFIR()] }),
        useH264({ payloadType: 102, rtcpFeedback: [useNACK(), usePLI(), useFIR()] }),
      ],
    },
    headerExtensions: { audio: [useSdesMid(), useAudioLevelIndication()],
      video: mode.simulcast ? [useSdesMid(), useSdesRTPStreamId()] : [useSdesMid()] },
    iceServers: [],
    iceUseIpv6: false,
    iceAdditionalHostAddresses: config.iceAddresses,
    ...(mode['ice-bind'] ? { iceInterfaceAddresses: { udp4: mode['ice-bind'] } } : {}),
    // With no addresses to offer, ICE is made to fail: no checks are answered.
    ...(config.iceAddresses.length ? {} : { iceFilterStunResponse: () => false, iceFilterCandidatePair: () => false }),
  };
}

// Each subscriber negotiated header extension ids of its own: an extension
// goes out under the subscriber's id for its URI, or not at all. The sender
// writes the subscriber's own mid; a layer's rid stays with the publisher.
function forwardTo(local, sender, rtp, uris) {
  const received = rtp.header.extensions;
  const ids = new Map((sender.headerExtensions ?? []).map((e) => [e.uri, e.id]));
  rtp.header.extensions = received.flatMap((e) => {
    const uri = uris.get(e.id);
    const id = ids.get(uri);
    return uri === SDES_MID_URI || uri === SDES_RID_URI || id === undefined ? [] : [{ id, payload: e.payload }];
  });
  local.writeRtp(rtp.serialize());
  rtp.header.extensions = received;
}

// A rejected media section (port 0) is no member of the BUNDLE group
// (RFC 8843); libwebrtc refuses an answer that keeps one there.
function withoutRejectedFromBundle(sdp) {
  const sections = sdp.split(/(?=\r?\nm=)/);
  const rejected = new Set();
  for (const section of sections.slice(1)) {
    const mid = /\r?\na=mid:(\S+)/.exec(section)?.[1];
    if (mid !== undefined && /^\r?\nm=\w+ 0 /.test(section) && !/\r?\na=bundle-only/.test(section)) rejected.add(mid);
  }
  if (!rejected.size) return sdp;
  return sdp.replace(/^a=group:BUNDLE(.*)$/m, (line, mids) =>
    'a=group:BUNDLE' + mids.split(' ').filter((m) => m && !rejected.has(m)).map((m) => ' ' + m).join(''));
}

// A section whose track went away stays in the offer inactive on the
// bundle's port, as pion writes it; werift writes port 0, which would offer
// the section rejected (RFC 3264) and end it in the client.
function withInactiveSectionsOpen(sdp) {
  return sdp.split(/(?=\r?\nm=)/).map((section) =>
    (/\r?\na=inactive/.test(section) ? section.replace(/^(\r?\nm=\w+) 0 /, '$1 9 ') : section)).join('');
}

class Participant {
  constructor(ws, room, claims) {
    this.ws = ws;
    this.room = room;
    this.sid = newId('PA_');
    this.identity = claims.sub;
    this.name = claims.name ?? '';
    this.metadata = claims.metadata ?? '';
    this.joinedAt = Math.floor(Date.now() / 1000);
    this.version = 1;
    this.canPublish = claims.video?.canPublish !== false;
    this.canSubscribe = claims.video?.canSubscribe !== false;
    // With a primary subscriber connection, active only once it is fully up.
    this.state = mode['subscriber-primary'] ? ParticipantInfo_State.JOINED : ParticipantInfo_State.ACTIVE;
    /** published tracks by sid: {info, track (werift remote track), ssrc, receiver, levels} */
    this.tracks = new Map();
    /** tracks announced by AddTrackRequest, waiting for their media, by cid */
    this.pending = new Map();
    /** our sending side toward this participant, by remote track sid */
    this.subscriptions = new Map();
    this.unsubscribed = new Set();
    /** UpdateTrackSettings as this subscriber last sent them, by track sid */
    this.trackSettings = new Map();
    this.publisher = this.makePeer(SignalTarget.PUBLISHER);
    this.subscriber = this.makePeer(SignalTarget.SUBSCRIBER);
    this.subscriberNegotiating = false;
    this.subscriberNeedsOffer = false;
    this.offerId = 0;
    this.audioLevelId = new Map(); // mid → extension id of the audio level
    this.extensionUris = new Map(); // mid → (extension id → URI) of the publisher's offer
    this.feedback = new Map(); // mid → RTCP feedback of the publisher's offer
    this.closed = false;
    this.lastSpeaking = false;
    this.lastLevel = 0;

    this.publisher.ontrack = (event) => this.onPublishedMedia(event.track, event.transceiver);
    this.openChannels = new Set();
    if (mode['subscriber-primary']) {
      const channels = [this.subscriber.createDataChannel('_reliable', { ordered: true }),
        this.subscriber.createDataChannel('_lossy', { ordered: false, maxRetransmits: 0 })];
      for (const channel of channels) {
        channel.stateChanged.subscribe((state) => {
          if (state !== 'open') return;
          log(this.identity, 'data channel open', channel.label);
          this.openChannels.add(channel.label);
          this.maybeActive();
        });
      }
      this.subscriber.connectionStateChange.subscribe(() => this.maybeActive());
    }
  }

  // The primary connection is up with both data channels open: the room
  // sees the participant active and gives it the tracks already published.
  maybeActive() {
    if (this.closed || this.state !== ParticipantInfo_State.JOINED) return;
    if (this.subscriber.connectionState !== 'connected' || this.openChannels.size < 2) return;
    this.state = ParticipantInfo_State.ACTIVE;
    this.version++;
    log(this.identity, 'active');
    this.room.broadcastUpdate([this]);
    for (const other of this.room.participants.values()) {
      if (other === this) continue;
      for (const t of other.tracks.values()) this.subscribe(other, t);
    }
  }

  makePeer(target) {
    const pc = new RTCPeerConnection(peerConfig());
    pc.onIceCandidate.subscribe((candidate) => {
      if (!candidate) return;
      const init = candidate.toJSON();
      this.send('trickle', new TrickleRequest({
        candidateInit: JSON.stringify({ candidate: init.candidate, sdpMid: init.sdpMid,
          sdpMLineIndex: init.sdpMLineIndex }),
        target,
      }));
    });
    pc.connectionStateChange.subscribe((state) => log(this.identity, SignalTarget[target], state));
    return pc;
  }

  info() {
    return new ParticipantInfo({
      sid: this.sid, identity: this.identity, name: this.name, metadata: this.metadata,
      state: this.state, joinedAt: BigInt(this.joinedAt), version: this.version,
      tracks: [...this.tracks.values()].map((t) => t.info),
      isPublisher: this.tracks.size > 0,
      permission: new ParticipantPermission({ canPublish: this.canPublish,
        canSubscribe: this.canSubscribe, canPublishData: true }),
    });
  }

  send(kind, value) {
    if (this.ws.readyState !== this.ws.OPEN) return;
    const msg = new SignalResponse({ message: { case: kind, value } });
    this.ws.send(msg.toBinary());
  }

  async handle(req) {
    const { case: kind, value } = req.message;
    switch (kind) {
      case 'offer': return this.onPublisherOffer(value);
      case 'answer': return this.onSubscriberAnswer(value);
      case 'trickle': return this.onTrickle(value);
      case 'addTrack': return this.onAddTrack(value);
      case 'mute': return this.onMute(value);
      case 'subscription': return this.onSubscription(value);
      case 'trackSetting': return this.onTrackSetting(value);
      case 'leave': return this.leave(DisconnectReason.CLIENT_INITIATED);
      case 'ping': return this.send('pong', value);
      case 'pingReq':
        return this.send('pongResp', new Pong({ lastPingTimestamp: value.timestamp,
          timestamp: BigInt(Date.now()) }));
      default: log(this.identity, 'ignored request', kind);
    }
  }

  async onPublisherOffer(sd) {
    // The offer's a=msid names each sender's track id, which is the cid of
    // its AddTrackRequest: that is how a media section finds its track.
    this.midToCid = new Map();
    for (const section of sd.sdp.split(/\r?\n(?=m=)/).slice(1)) {
      const lines = section.split(/\r?\n/);
      const mid = lines.find((l) => l.startsWith('a=mid:'))?.slice(6).trim();
      if (mid === undefined) continue;
      const msid = lines.find((l) => l.startsWith('a=msid:'))?.slice(7).trim().split(' ');
      if (msid) this.midToCid.set(mid, msid[1] ?? msid[0]);
      // Header extension ids are the publisher's own choice: id → URI, to
      // write each extension under the id every subscriber negotiated.
      const extensions = new Map();
      for (const l of lines.filter((x) => x.startsWith('a=extmap:'))) {
        const [id, uri] = l.slice(9).split(/\s+/);
        extensions.set(Number(id.split('/')[0]), uri);
      }
      this.extensionUris.set(mid, extensions);
      // The feedback the section declares for its first payload type ("nack",
      // "nack pli", "ccm fir", …), for the "track" command.
      const pt = /^m=\S+ \d+ \S+ (\d+)/.exec(lines[0])?.[1];
      this.feedback.set(mid, lines.filter((l) => l.startsWith(`a=rtcp-fb:${pt} `))
        .map((l) => l.slice(`a=rtcp-fb:${pt} `.length).trim()));
      const level = [...extensions].find(([, uri]) => uri === AUDIO_LEVEL_URI);
      if (level) this.audioLevelId.set(mid, level[0]);
    }
    if (process.env.MEDIA_DUMP_SDP) (await import('node:fs')).writeFileSync(`/tmp/offer-${this.identity}.sdp`, sd.sdp);
    // A bundle-only section (RFC 8843: port 0 with a=bundle-only, as
    // GStreamer writes every section after the first) is a live section of
    // the bundle; werift would take port 0 for a rejected one.
    const sdp = sd.sdp.split(/(?=\r?\nm=)/).map((section) =>
      this.preferAnnouncedCodec(/\r?\na=bundle-only/.test(section)
        ? section.replace(/^(\r?\nm=\w+) 0 /, '$1 9 ') : section)).join('');
    // werift hands a section the offer adds to a transceiver an earlier offer
    // made inactive; one whose section is still in this offer (a camera
    // switched off and on again, in a new section) must keep its mid. One
    // whose section the client recycled for the new one is free.
    const offeredMids = new Set([...sd.sdp.matchAll(/\na=mid:(\S+)/g)].map((m) => m[1]));
    for (const t of this.publisher.getTransceivers()) t.usedForSender = offeredMids.has(t.mid);
    await this.publisher.setRemoteDescription({ type: 'offer', sdp });
    const answer = await this.publisher.createAnswer();
    await this.publisher.setLocalDescription(answer);
    const answerSdp = withoutRejectedFromBundle(this.publisher.localDescription.sdp);
    if (process.env.MEDIA_DUMP_SDP) (await import('node:fs')).writeFileSync(`/tmp/answer-${this.identity}.sdp`, answerSdp);
    this.send('answer', new SessionDescription({ type: 'answer',
      sdp: answerSdp, id: mode['answer-id-zero'] ? 0 : sd.id }));
    // A section that stopped sending withdraws its track.
    for (const t of this.publisher.getTransceivers()) {
      if (t.direction === 'inactive' || t.currentDirection === 'inactive') {
        for (const [sid, track] of this.tracks) {
          if (track.mid === t.mid) this.unpublish(sid);
        }
      }
    }
  }

  // A real server answers a video section in the codec its AddTrackRequest
  // named (LiveKit's web client offers every codec it has and relies on
  // that): the offer's payload types are put in that order before answering.
  preferAnnouncedCodec(section) {
    const mid = /\r?\na=mid:(\S+)/.exec(section)?.[1];
    const cid = mid !== undefined ? this.midToCid.get(mid) : undefined;
    const info = this.pending.get(cid)?.info ?? [...this.tracks.values()].find((t) => t.mid === mid)?.info;
    const wanted = info?.codecs[0]?.mimeType.split('/')[1]?.toLowerCase();
    const m = /^(\r?\nm=video \d+ \S+) ([\d ]+)/.exec(section);
    if (!wanted || !m) return section;
    const names = new Map([...section.matchAll(/a=rtpmap:(\d+) ([^/\s]+)/g)].map((x) => [x[1], x[2].toLowerCase()]));
    const apt = new Map([...section.matchAll(/a=fmtp:(\d+) apt=(\d+)/g)].map((x) => [x[1], x[2]]));
    const rank = (pt) => (names.get(pt) === wanted || names.get(apt.get(pt)) === wanted ? 0 : 1);
    const order = m[2].trim().split(' ');
    const sorted = [...order].sort((a, b) => rank(a) - rank(b));
    // werift takes the codecs in the order of their a=rtpmap lines.
    const lines = section.replace(m[0], `${m[1]} ${sorted.join(' ')}`).split(/(?<=\n)/);
    const at = lines.flatMap((l, i) => (l.startsWith('a=rtpmap:') ? [i] : []));
    const maps = at.map((i) => lines[i]).sort((a, b) => rank(/^a=rtpmap:(\d+)/.exec(a)[1]) - rank(/^a=rtpmap:(\d+)/.exec(b)[1]));
    at.forEach((i, k) => { lines[i] = maps[k]; });
    return lines.join('');
  }

  onPublishedMedia(track, transceiver) {
    const mid = transceiver.mid;
    // Renegotiation announces the sections that already carry a track again.
    for (const t of this.tracks.values()) if (t.mid === mid) return;
    const cid = this.midToCid?.get(mid);
    let entry = cid !== undefined ? this.pending.get(cid) : undefined;
    if (!entry) {
      // A client whose msid differs from its cid: take the oldest pending track of this kind.
      for (const [c, p] of this.pending) {
        if ((p.info.type === TrackType.AUDIO) === (track.kind === 'audio')) { entry = p; this.pending.delete(c); break; }
      }
    } else {
      this.pending.delete(cid);
    }
    if (!entry) { log(this.identity, 'media without AddTrackRequest on mid', mid); return; }
    const info = entry.info;
    info.mid = mid;
    // The codec the section negotiated (the publisher offers one per section).
    const codec = transceiver.codecs.find((c) => !/\/rtx$/i.test(c.mimeType)) ?? transceiver.codecs[0];
    info.mimeType = track.kind === 'audio' ? 'audio/opus' : canonicalMime(codec.mimeType);
    for (const c of info.codecs) if (!c.mid) c.mid = mid;
    const published = { info, track, codec, receiver: transceiver.receiver, mid, level: 127, levelAt: 0 };
    this.tracks.set(info.sid, published);
    const levelId = this.audioLevelId.get(mid);
    const uris = this.extensionUris.get(mid) ?? new Map();
    const ridTracks = transceiver.receiver.tracks.filter((t) => t.rid);
    if (mode.simulcast && track.kind === 'video' && ridTracks.length > 1) {
      this.forwardLayers(published, ridTracks, uris);
    } else track.onReceiveRtp.subscribe((rtp) => {
      if (levelId !== undefined) {
        const ext = rtp.header.extensions.find((e) => e.id === levelId);
        if (ext && ext.payload.length) { published.level = ext.payload[0] & 0x7f; published.levelAt = Date.now(); }
      }
      if (!published.subscribers?.size) return;
      for (const [local, sender] of published.subscribers) forwardTo(local, sender, rtp, uris);
    });
    log(this.identity, 'publishes', info.sid, track.kind, 'mid', mid);
    this.version++;
    this.room.broadcastUpdate([this]);
    for (const other of this.room.participants.values()) {
      if (other !== this) other.subscribe(this, published);
    }
  }

  // Simulcast mode: every layer is received, each subscriber is sent the one
  // its track settings ask for (simulcast.mjs).
  forwardLayers(published, ridTracks, uris) {
    published.layers = layersOf(ridTracks, published.info.layers);
    published.selectors = new Map(); // subscriber's local track → LayerSelector
    log(this.identity, 'publishes layers', published.layers.map((l) => `${l.rid} ${l.width}x${l.height}`).join(', '));
    for (const layer of published.layers) {
      layer.track.onReceiveRtp.subscribe((rtp) => {
        layer.ssrc = rtp.header.ssrc;
        if (!published.subscribers?.size) return;
        for (const [local, sender] of published.subscribers) {
          const out = published.selectors.get(local)?.forward(layer.rid, rtp);
          if (out) forwardTo(local, sender, out, uris);
        }
      });
    }
  }

  onSubscriberAnswer(sd) {
    log(this.identity, 'answered', sd.id);
    if (process.env.MEDIA_DUMP_SDP) import('node:fs').then((fs) => fs.appendFileSync(`/tmp/subscriber-${this.identity}.sdp`, `== answer ${sd.id}\n${sd.sdp}`));
    this.subscriber.setRemoteDescription({ type: 'answer', sdp: sd.sdp }).then(() => {
      // werift stops every transceiver the answer has no section for, also
      // one added for a subscription after the offer went out; pion (a real
      // server) keeps such a transceiver for the next offer, so do the same.
      for (const { transceiver } of this.subscriptions.values()) {
        if (transceiver.stopped && transceiver.currentDirection !== 'stopped') {
          transceiver.stopped = false;
          transceiver.stopping = false;
          log(this.identity, 'keeps section added after offer', sd.id);
        }
      }
      this.subscriberNegotiating = false;
      if (this.subscriberNeedsOffer) this.negotiateSubscriber();
    }).catch((e) => log(this.identity, 'subscriber answer failed', e.message));
  }

  async onTrickle(trickle) {
    let init;
    try { init = JSON.parse(trickle.candidateInit); } catch { return; }
    if (!init || !init.candidate) return;
    const pc = trickle.target === SignalTarget.SUBSCRIBER ? this.subscriber : this.publisher;
    try { await pc.addIceCandidate(init); } catch (e) { log(this.identity, 'candidate refused', e.message); }
  }

  onAddTrack(req) {
    if (!this.canPublish) return;
    if (refusedSources.has(req.source)) {
      this.send('requestResponse', new RequestResponse({ reason: RequestResponse_Reason.NOT_ALLOWED,
        message: `publishing ${TrackSource[req.source].toLowerCase()} is not allowed in this room`,
        request: { case: 'addTrack', value: req } }));
      return;
    }
    const info = new TrackInfo({
      sid: newId('TR_'), type: req.type, name: req.name, source: req.source, muted: req.muted,
      width: req.width, height: req.height, disableDtx: req.disableDtx, stereo: req.stereo,
      disableRed: req.disableRed, audioFeatures: req.audioFeatures,
      layers: req.layers, stream: req.stream,
      // The codecs the client says it publishes in, as a real server records them.
      codecs: req.simulcastCodecs.map((c) => new SimulcastCodecInfo({
        mimeType: canonicalMime(c.codec.includes('/') ? c.codec : `video/${c.codec}`), cid: c.cid })),
    });
    this.pending.set(req.cid, { info });
    this.send('trackPublished', new TrackPublishedResponse({ cid: req.cid, track: info }));
  }

  onMute(req) {
    const t = this.tracks.get(req.sid);
    if (t) {
      t.info.muted = req.muted;
    } else {
      for (const p of this.pending.values()) if (p.info.sid === req.sid) p.info.muted = req.muted;
    }
    this.version++;
    this.room.broadcastUpdate([this]);
  }

  onSubscription(req) {
    const sids = [...req.trackSids, ...req.participantTracks.flatMap((p) => p.trackSids)];
    for (const sid of sids) {
      if (req.subscribe) {
        this.unsubscribed.delete(sid);
        for (const other of this.room.participants.values()) {
          const t = other.tracks.get(sid);
          if (t && other !== this) this.subscribe(other, t);
        }
      } else {
        this.unsubscribed.add(sid);
        this.unsubscribe(sid);
      }
    }
  }

  // `joining`: the tracks a client of protocol 8 or later is given in its
  // first subscriber offer (fast start); others wait until it is active.
  subscribe(publisher, published, joining = false) {
    if (!this.canSubscribe || this.closed || this.subscriptions.has(published.info.sid)) return;
    if (this.unsubscribed.has(published.info.sid)) return;
    if (this.state !== ParticipantInfo_State.ACTIVE && !joining) return;
    const kind = published.track.kind;
    const local = new MediaStreamTrack({ kind });
    // The client finds participant and track from the stream id "PA_…|TR_…".
    const stream = new MediaStream({ id: `${publisher.sid}|${published.info.sid}` });
    const idle = mode['reuse-sections'] ? this.idleSection(kind) : undefined;
    const transceiver = this.subscriber.addTransceiver(local, { direction: 'sendonly', streams: [stream] });
    if (idle) this.takeSection(transceiver, idle);
    // The subscriber is offered the codec the track is published in, under
    // the publisher's payload type (the packets are forwarded as they came).
    if (kind === 'video') transceiver.codecs = [published.codec];
    transceiver.sender.trackId = published.info.sid;
    published.subscribers ??= new Map(); // local track → its sender
    published.subscribers.set(local, transceiver.sender);
    this.subscriptions.set(published.info.sid, { local, transceiver, published });
    if (kind === 'video') {
      if (published.layers) {
        const selector = new LayerSelector((rid) => {
          const layer = published.layers.find((l) => l.rid === rid);
          if (layer?.ssrc !== undefined) published.receiver.sendRtcpPLI(layer.ssrc).catch(() => {});
        });
        selector.setTarget(chooseLayer(published.layers, 0, 0));
        published.selectors.set(local, selector);
      }
      transceiver.sender.onPictureLossIndication.subscribe(() => this.askKeyFrame(published, local));
      // A new viewer needs a key frame; ask a few times while its connection comes up.
      for (const ms of [300, 1000, 2000, 4000]) {
        setTimeout(() => { if (!this.closed) this.askKeyFrame(published, local); }, ms);
      }
    }
    log(this.identity, 'subscribes to', published.info.sid);
    this.applyTrackSetting(published.info.sid);
    this.negotiateSubscriber();
  }

  // A section a track left and the client answered inactive, free for a
  // track of the same kind (pion re-uses such a transceiver in AddTrack).
  idleSection(kind) {
    const busy = new Set([...this.subscriptions.values()].map((s) => s.transceiver));
    return this.subscriber.getTransceivers().find((t) => t.kind === kind && !busy.has(t) &&
      !t.stopped && t.currentDirection === 'inactive' && t.direction === 'inactive');
  }

  // The new transceiver (its own sender and SSRC) takes the idle one's place
  // in the SDP: the same m-line and mid, a new stream.
  takeSection(transceiver, idle) {
    const list = this.subscriber.transceiverManager.transceivers;
    list.splice(list.indexOf(transceiver), 1);
    list[list.indexOf(idle)] = transceiver;
    transceiver.mid = idle.mid;
    transceiver.mLineIndex = idle.mLineIndex;
    log(this.identity, 're-uses section', idle.mid, 'for', transceiver.kind);
  }

  sections() {
    const trackOf = new Map([...this.subscriptions].map(([sid, s]) => [s.transceiver, sid]));
    return {
      media: this.subscriber.getTransceivers().map((t) => ({ mid: t.mid, kind: t.kind,
        direction: t.direction, currentDirection: t.currentDirection, track: trackOf.get(t) ?? null })),
      channels: [...this.openChannels],
    };
  }

  // As a LiveKit server: settings are kept per track (also before it is
  // subscribed); a disabled track's media is not forwarded to this
  // subscriber, and it gets a key frame when enabled again. There is one
  // layer here, so width and height are only recorded.
  onTrackSetting(req) {
    for (const sid of req.trackSids) {
      this.trackSettings.set(sid, { disabled: req.disabled, width: req.width, height: req.height,
        quality: req.quality, fps: req.fps });
      this.applyTrackSetting(sid);
    }
  }

  askKeyFrame(published, local) {
    const selector = published.selectors?.get(local);
    if (selector) selector.askForKeyFrame(true);
    else published.receiver.sendRtcpPLI(published.track.ssrc).catch(() => {});
  }

  applyTrackSetting(trackSid) {
    const s = this.subscriptions.get(trackSid);
    const setting = this.trackSettings.get(trackSid);
    if (!s || !setting || s.published.track.kind !== 'video') return;
    const { published, local, transceiver } = s;
    published.subscribers ??= new Map();
    if (setting.disabled) {
      published.subscribers.delete(local);
    } else {
      published.selectors?.get(local)?.setTarget(chooseLayer(published.layers, setting.width ?? 0, setting.height ?? 0));
      if (!published.subscribers.has(local)) {
        published.subscribers.set(local, transceiver.sender);
        this.askKeyFrame(published, local);
      }
    }
    log(this.identity, 'track setting', trackSid, JSON.stringify(setting));
  }

  // What this subscriber asked of each track, and whether its media flows.
  trackSettingsReport() {
    const report = {};
    for (const [sid, setting] of this.trackSettings) {
      const s = this.subscriptions.get(sid);
      report[sid] = { ...setting, forwarding: Boolean(s?.published.subscribers?.has(s.local)),
        ...(s?.published.selectors ? { layer: s.published.selectors.get(s.local)?.current ?? null } : {}) };
    }
    return report;
  }

  unsubscribe(trackSid) {
    const s = this.subscriptions.get(trackSid);
    if (!s) return;
    this.subscriptions.delete(trackSid);
    s.published.subscribers?.delete(s.local);
    s.published.selectors?.delete(s.local);
    try { this.subscriber.removeTrack(s.transceiver.sender); } catch { /* its sender is gone already */ }
    // The section goes inactive whatever werift made of it, as pion's
    // RemoveTrack leaves a sendonly transceiver.
    if (s.transceiver.direction !== 'inactive') s.transceiver.setDirection('inactive');
    this.negotiateSubscriber();
  }

  async negotiateSubscriber() {
    if (this.closed) return;
    if (this.subscriberNegotiating) { this.subscriberNeedsOffer = true; return; }
    this.subscriberNegotiating = true;
    this.subscriberNeedsOffer = false;
    try {
      const offer = await this.subscriber.createOffer();
      await this.subscriber.setLocalDescription(offer);
      const sdp = withInactiveSectionsOpen(this.subscriber.localDescription.sdp);
      this.send('offer', new SessionDescription({ type: 'offer', sdp, id: ++this.offerId }));
      log(this.identity, 'offered', this.offerId);
      if (process.env.MEDIA_DUMP_SDP) (await import('node:fs')).appendFileSync(`/tmp/subscriber-${this.identity}.sdp`, `== offer ${this.offerId}\n${sdp}`);
    } catch (e) {
      log(this.identity, 'subscriber offer failed', e.message);
      this.subscriberNegotiating = false;
    }
  }

  trackOfSource(sourceName) {
    const source = TrackSource[String(sourceName).toUpperCase()];
    return [...this.tracks.values()].find((t) => t.info.source === source);
  }

  // An administrator muted the track: its owner is told to mute it.
  serverMute(track) {
    track.info.muted = true;
    this.send('mute', new MuteTrackRequest({ sid: track.info.sid, muted: true }));
    this.version++;
    this.room.broadcastUpdate([this]);
  }

  // A LeaveRequest that lets the client come back (a server moving rooms or
  // draining): with RESUME the session waits for it, with RECONNECT the
  // participant is gone until it joins again.
  askToLeave(actionName) {
    const action = LeaveRequest_Action[String(actionName).toUpperCase()] ?? LeaveRequest_Action.DISCONNECT;
    this.send('leave', new LeaveRequest({ canReconnect: action !== LeaveRequest_Action.DISCONNECT,
      reason: DisconnectReason.SERVER_SHUTDOWN, action }));
    if (action === LeaveRequest_Action.RESUME) this.ws.close();
    else this.leave(DisconnectReason.CLIENT_INITIATED);
  }

  // The signalling connection: requests in, and what happens when it drops.
  attach(ws) {
    this.ws = ws;
    ws.on('message', (data, isBinary) => {
      if (ws !== this.ws) return;
      this.touch();
      if (!isBinary) return;
      let req;
      try { req = SignalRequest.fromBinary(new Uint8Array(data)); } catch { return; }
      this.handle(req).catch((e) => log(this.identity, 'request failed', e.stack));
    });
    const dropped = () => {
      if (ws !== this.ws || this.closed) return;
      if (mode['no-resume']) { this.leave(DisconnectReason.CLIENT_INITIATED); return; }
      log(this.identity, 'signalling dropped; waiting for a resume');
      clearTimeout(this.graceTimer);
      this.graceTimer = setTimeout(() => this.leave(DisconnectReason.SIGNAL_CLOSE), RESUME_GRACE_MS);
    };
    ws.on('close', dropped);
    ws.on('error', dropped);
  }

  // The same participant on a new signalling connection: nobody else notices.
  resumeWith(ws) {
    clearTimeout(this.graceTimer);
    const old = this.ws;
    this.attach(ws);
    try { old.terminate(); } catch { /* gone */ }
    log(this.identity, 'resumes');
    this.send('reconnect', new ReconnectResponse({ iceServers: iceServersFor(this.identity),
      clientConfiguration: clientConfiguration() }));
    this.touch();
    // What changed meanwhile, and an offer that may have been lost with the old connection.
    this.send('update', new ParticipantUpdate({ participants: [...this.room.participants.values()].map((p) => p.info()) }));
    if (this.subscriberNegotiating && this.subscriber.localDescription) {
      this.send('offer', new SessionDescription({ type: 'offer',
        sdp: withInactiveSectionsOpen(this.subscriber.localDescription.sdp), id: this.offerId }));
    }
  }

  unpublish(trackSid) {
    const t = this.tracks.get(trackSid);
    if (!t) return;
    log(this.identity, 'unpublishes', trackSid);
    this.tracks.delete(trackSid);
    for (const other of this.room.participants.values()) other.unsubscribe(trackSid);
    this.send('trackUnpublished', new TrackUnpublishedResponse({ trackSid }));
    this.version++;
    this.room.broadcastUpdate([this]);
  }

  leave(reason) {
    if (this.closed) return;
    this.closed = true;
    this.state = ParticipantInfo_State.DISCONNECTED;
    this.version++;
    for (const sid of [...this.tracks.keys()]) {
      for (const other of this.room.participants.values()) other.unsubscribe(sid);
    }
    for (const s of this.subscriptions.values()) s.published.subscribers?.delete(s.local);
    this.room.participants.delete(this.sid);
    this.room.broadcastUpdate([this]);
    if (reason !== DisconnectReason.CLIENT_INITIATED) {
      this.send('leave', new LeaveRequest({ canReconnect: false, reason, action: LeaveRequest_Action.DISCONNECT }));
    }
    this.publisher.close().catch(() => {});
    this.subscriber.close().catch(() => {});
    clearTimeout(this.pingTimer);
    clearTimeout(this.graceTimer);
    clearInterval(this.refreshTimer);
    try { this.ws.close(); } catch { /* already closed */ }
    if (this.room.participants.size === 0) rooms.delete(this.room.name);
    log(this.identity, 'left', DisconnectReason[reason]);
  }

  // Any frame proves the client alive; silence for the ping time-out ends it.
  touch() {
    clearTimeout(this.pingTimer);
    this.pingTimer = setTimeout(() => this.leave(DisconnectReason.SIGNAL_CLOSE), PING_TIMEOUT * 1000);
  }
}

// The STUN and TURN servers a participant is told to use, TURN with
// credentials valid for a day.
function iceServersFor(identity) {
  const servers = [];
  if (mode.stun) servers.push(new ICEServer({ urls: [String(mode.stun)] }));
  if (mode.turn) {
    const username = `${Math.floor(Date.now() / 1000) + 86400}:${identity}`;
    const credential = createHmac('sha1', String(mode['turn-secret'] ?? '')).update(username).digest('base64');
    servers.push(new ICEServer({ urls: String(mode.turn).split('+'), username, credential }));
  }
  return servers;
}

function clientConfiguration() {
  return new ClientConfiguration({
    forceRelay: mode['force-relay'] ? ClientConfigSetting.ENABLED : ClientConfigSetting.UNSET,
    resumeConnection: mode['no-resume'] ? ClientConfigSetting.DISABLED : ClientConfigSetting.UNSET,
  });
}

function roomNamed(name) {
  let room = rooms.get(name);
  if (!room) {
    room = {
      sid: newId('RM_'), name, participants: new Map(), createdAt: Math.floor(Date.now() / 1000),
      broadcastUpdate(changed) {
        const update = new ParticipantUpdate({ participants: changed.map((p) => p.info()) });
        for (const p of this.participants.values()) {
          if (!changed.includes(p)) p.send('update', update);
          else p.send('update', new ParticipantUpdate({ participants: [p.info()] }));
        }
      },
    };
    rooms.set(name, room);
  }
  return room;
}

function protoRoom(room) {
  return new Room({ sid: room.sid, name: room.name, numParticipants: room.participants.size,
    creationTime: BigInt(room.createdAt), emptyTimeout: 300 });
}

// Every 200 ms: tell each room who started or stopped speaking.
setInterval(() => {
  const now = Date.now();
  for (const room of rooms.values()) {
    const changed = [];
    for (const p of room.participants.values()) {
      let best = 127;
      for (const t of p.tracks.values()) {
        if (t.info.type === TrackType.AUDIO && !t.info.muted && now - t.levelAt < 500) best = Math.min(best, t.level);
      }
      const speaking = best < SPEAKING_DBOV;
      const level = speaking ? Math.pow(10, -best / 20) : 0;
      if (speaking !== p.lastSpeaking || (speaking && Math.abs(level - p.lastLevel) > 0.05)) {
        p.lastSpeaking = speaking;
        p.lastLevel = level;
        changed.push(new SpeakerInfo({ sid: p.sid, level, active: speaking }));
      }
    }
    if (changed.length) {
      const msg = new SpeakersChanged({ speakers: changed });
      for (const p of room.participants.values()) p.send('speakersChanged', msg);
    }
  }
}, 200).unref();

// The access token from the query or, as real servers also take it, from an
// "Authorization: Bearer" header.
function tokenOf(req, url) {
  const query = url.searchParams.get('access_token');
  if (query) return query;
  const header = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? '');
  return header ? header[1] : '';
}

const [host, portText] = config.listen.split(/:(?=\d+$)/);
// What the claimed server version answers at an address it has no handler
// for: its API-key middleware refuses a token it cannot verify (401), then
// its default handler answers 404. livekit-client first tries the
// single-connection "/rtc/v1" path and falls back to "/rtc" on that 404.
function unknownAddress(req, url) {
  const token = tokenOf(req, url);
  const result = token ? verifyToken(token, config.apiKey, config.apiSecret) : {};
  if (result.error) return { status: 401, text: result.error };
  return { status: 404, text: '404 page not found\n' };
}

const http = createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  res.setHeader('Access-Control-Allow-Origin', '*');
  if (url.pathname === '/rtc/validate') {
    const result = verifyToken(tokenOf(req, url), config.apiKey, config.apiSecret);
    if (result.error) { res.writeHead(401); res.end(result.error); return; }
    res.writeHead(200); res.end('success');
    return;
  }
  const { status, text } = unknownAddress(req, url);
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end(text);
});

const wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
http.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://localhost');
  const refuse = (status, text) => {
    socket.end(`HTTP/1.1 ${status} ${status === 401 ? 'Unauthorized' : 'Not Found'}\r\n` +
      `Content-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`);
  };
  if (url.pathname !== '/rtc') {
    const { status, text } = unknownAddress(req, url);
    return refuse(status, text);
  }
  const result = verifyToken(tokenOf(req, url), config.apiKey, config.apiSecret);
  if (result.error) { log('refused', result.error); return refuse(401, result.error); }
  if (url.searchParams.get('reconnect') === '1') {
    // A resume: the session must still be there, and be this identity's.
    const p = rooms.get(result.claims.video.room)?.participants.get(url.searchParams.get('sid') ?? '');
    if (!p || p.closed || p.identity !== result.claims.sub || mode['no-resume']) {
      log('no session to resume for', result.claims.sub);
      return refuse(404, 'participant not found');
    }
    wss.handleUpgrade(req, socket, head, (ws) => p.resumeWith(ws));
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => join(ws, result.claims, url.searchParams));
});

function join(ws, claims, params) {
  const room = roomNamed(claims.video.room);
  // A second connection with the same identity replaces the first.
  for (const p of room.participants.values()) {
    if (p.identity === claims.sub) p.leave(DisconnectReason.DUPLICATE_IDENTITY);
  }
  const participant = new Participant(ws, room, claims);
  const others = [...room.participants.values()];
  room.participants.set(participant.sid, participant);
  log(participant.identity, 'joins', room.name, 'protocol', params.get('protocol'), 'sdk', params.get('sdk'));
  participant.attach(ws);
  participant.send('join', new JoinResponse({
    room: protoRoom(room), participant: participant.info(),
    otherParticipants: others.map((p) => p.info()), serverVersion: `${SERVER_VERSION}-corvalen-double`,
    subscriberPrimary: !!mode['subscriber-primary'], pingTimeout: PING_TIMEOUT, pingInterval: PING_INTERVAL,
    serverRegion: 'local', iceServers: iceServersFor(participant.identity),
    clientConfiguration: clientConfiguration(),
  }));
  participant.touch();
  room.broadcastUpdate([participant]);
  const refreshMs = Number(mode['refresh-token'] ?? 0);
  if (refreshMs > 0) {
    participant.refreshTimer = setInterval(() => {
      participant.send('refreshToken', mintToken({ apiKey: config.apiKey, apiSecret: config.apiSecret,
        identity: participant.identity, name: participant.name, room: room.name, ttl: 3600 }));
    }, refreshMs);
    participant.refreshTimer.unref();
  }
  const fastStart = Number(params.get('protocol') ?? 0) > 7;
  if (params.get('auto_subscribe') !== '0') {
    for (const other of others) for (const t of other.tracks.values()) participant.subscribe(other, t, fastStart);
  } else {
    for (const other of others) for (const sid of other.tracks.keys()) participant.unsubscribed.add(sid);
  }
  // The server's data channels ask for the first subscriber offer at once
  // (after the media sections of any tracks given with it, as pion orders them).
  if (mode['subscriber-primary'] && !participant.subscriberNegotiating) participant.negotiateSubscriber();
}

http.listen(Number(portText), host, () => {
  const addr = http.address();
  console.log(`listening ws://${addr.address}:${addr.port}`);
});

const shutdown = () => {
  for (const room of rooms.values()) {
    for (const p of [...room.participants.values()]) p.leave(DisconnectReason.SERVER_SHUTDOWN);
  }
  http.close();
  setTimeout(() => process.exit(0), 100).unref();
};
process.on('SIGTERM', shutdown);
// SIGUSR2: every signalling connection drops at once, as when the network
// goes away under the clients (for their reconnect tests).
process.on('SIGUSR2', () => {
  for (const room of rooms.values()) for (const p of room.participants.values()) p.ws.terminate();
});
process.on('SIGINT', shutdown);

function participantNamed(identity) {
  for (const room of rooms.values()) {
    for (const p of room.participants.values()) if (p.identity === identity) return p;
  }
  return undefined;
}

// Administrator actions, one a line on stdin; "ok" or "error: …" answers each.
createInterface({ input: process.stdin }).on('line', (line) => {
  const [verb, identity, arg] = line.trim().split(/\s+/);
  const p = participantNamed(identity);
  const track = p?.trackOfSource(arg);
  if (!p) { console.log(`error: no participant ${identity}`); return; }
  if (verb === 'leave') p.askToLeave(arg);
  else if (verb === 'mute' && track) p.serverMute(track);
  else if (verb === 'unpublish' && track) p.unpublish(track.info.sid);
  else if (verb === 'sections') { console.log('ok ' + JSON.stringify(p.sections())); return; }
  else if (verb === 'track' && track) {
    // What the server knows of a published track, for the tests.
    const { mimeType, codecs, disableDtx, disableRed, audioFeatures } = track.info;
    console.log('ok ' + JSON.stringify({ mimeType, codecs: codecs.map((c) => c.mimeType),
      disableDtx, disableRed, audioFeatures: audioFeatures.map((f) => AudioTrackFeature[f]),
      feedback: p.feedback.get(track.mid) ?? [] }));
    return;
  }
  else if (verb === 'settings') {
    console.log('ok ' + JSON.stringify(p.trackSettingsReport()));
    return;
  }
  else { console.log(`error: cannot ${line.trim()}`); return; }
  console.log('ok');
});
