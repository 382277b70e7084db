// One or more LiveKit participants in this page, driven by the tests through
// window.harness: join, publish the fake microphone and camera, and measure
// what arrives (audio RMS per remote participant, decoded video frames).
/* global LivekitClient */
const { Room, RoomEvent, Track, createLocalTracks } = LivekitClient;

const participants = new Map();

function rmsOf(analyser, buffer) {
  analyser.getFloatTimeDomainData(buffer);
  let sum = 0;
  for (const v of buffer) sum += v * v;
  return Math.sqrt(sum / buffer.length);
}

class Participant {
  constructor(name) {
    this.name = name;
    this.room = new Room({ adaptiveStream: false, dynacast: false, publishDefaults: { simulcast: false } });
    this.remote = {}; // identity → {audioRms (max over the last second), videoFrames, speaking}
    this.events = [];
    this.audio = new AudioContext();
    this.room
      .on(RoomEvent.TrackSubscribed, (track, pub, p) => this.onTrack(track, p))
      .on(RoomEvent.ParticipantConnected, (p) => this.events.push(`connected ${p.identity}`))
      .on(RoomEvent.ParticipantDisconnected, (p) => this.events.push(`disconnected ${p.identity}`))
      .on(RoomEvent.TrackUnsubscribed, (t, pub, p) => this.events.push(`unsubscribed ${p.identity} ${t.kind}`))
      .on(RoomEvent.TrackMuted, (pub, p) => this.events.push(`muted ${p.identity} ${pub.kind}`))
      .on(RoomEvent.TrackUnmuted, (pub, p) => this.events.push(`unmuted ${p.identity} ${pub.kind}`))
      .on(RoomEvent.ActiveSpeakersChanged, (speakers) => {
        for (const r of Object.values(this.remote)) r.speaking = false;
        for (const s of speakers) this.entry(s.identity).speaking = true;
        this.events.push(`speakers ${speakers.map((s) => s.identity).join(',')}`);
      })
      .on(RoomEvent.Disconnected, (reason) => this.events.push(`room disconnected ${reason}`))
      .on(RoomEvent.Reconnecting, () => this.events.push('reconnecting'))
      .on(RoomEvent.Reconnected, () => this.events.push('reconnected'))
      .on(RoomEvent.LocalTrackUnpublished, (pub) => this.events.push(`local unpublished ${pub.source}`));
  }

  entry(identity) {
    this.remote[identity] ??= { audioRms: 0, peakRms: 0, rtpLevel: 0, videoFrames: 0, width: 0, speaking: false, everSpoke: false };
    return this.remote[identity];
  }

  onTrack(track, participant) {
    const e = this.entry(participant.identity);
    this.events.push(`subscribed ${participant.identity} ${track.kind}`);
    const element = track.attach();
    element.muted = track.kind === 'video';
    document.body.appendChild(element);
    if (track.kind === 'audio') {
      // Chromium only feeds remote WebRTC audio into Web Audio while an element plays it.
      const source = this.audio.createMediaStreamSource(new MediaStream([track.mediaStreamTrack]));
      const analyser = this.audio.createAnalyser();
      analyser.fftSize = 2048;
      source.connect(analyser);
      const buffer = new Float32Array(analyser.fftSize);
      const recent = [];
      setInterval(() => {
        const rms = rmsOf(analyser, buffer);
        recent.push(rms);
        if (recent.length > 20) recent.shift();
        e.audioRms = Math.max(...recent);
        e.peakRms = Math.max(e.peakRms, rms);
        // The level the sender wrote into the audio-level header extension,
        // as read under the id this receiver negotiated.
        const source = track.receiver?.getSynchronizationSources?.()[0];
        if (source?.audioLevel) e.rtpLevel = Math.max(e.rtpLevel, source.audioLevel);
      }, 50);
    } else {
      const count = () => {
        e.videoFrames++;
        e.width = element.videoWidth;
        element.requestVideoFrameCallback(count);
      };
      element.requestVideoFrameCallback(count);
    }
  }

  // videoCodec: "vp8" (the client's default), "h264", "vp9" (one spatial
  // layer: what a real server forwards to one subscriber of an SVC stream).
  // simulcast: the camera in the client's default layers (as it publishes
  // by default; off unless asked for here). subscribe: false to receive
  // nothing (a participant that only sends).
  async join(url, token, { audio = true, video = true, width = 640, height = 480, videoCodec, simulcast = false,
    subscribe = true } = {}) {
    await this.audio.resume();
    const started = performance.now();
    await this.room.connect(url, token, { autoSubscribe: subscribe });
    const tracks = await createLocalTracks({ audio, video: video ? { resolution: { width, height, frameRate: 30 } } : false });
    const codec = videoCodec ? { videoCodec, ...(videoCodec === 'vp9' ? { scalabilityMode: 'L1T3' } : {}) } : {};
    for (const t of tracks) await this.room.localParticipant.publishTrack(t, t.kind === 'video' ? { ...codec, simulcast } : {});
    return { joinMs: performance.now() - started, sid: this.room.localParticipant.sid };
  }

  setSpeaking() {
    for (const r of Object.values(this.remote)) if (r.speaking) r.everSpoke = true;
  }

  stats() {
    this.setSpeaking();
    return { remote: this.remote, events: this.events, state: this.room.state,
      others: [...this.room.remoteParticipants.values()].map((p) => p.identity) };
  }
}

window.harness = {
  async join(name, url, token, opts) {
    const p = new Participant(name);
    participants.set(name, p);
    return p.join(url, token, opts);
  },
  stats(name) { return participants.get(name).stats(); },
  setVolume(name, identity, volume) {
    participants.get(name).room.remoteParticipants.get(identity).setVolume(volume);
  },
  async setMicrophone(name, enabled) { await participants.get(name).room.localParticipant.setMicrophoneEnabled(enabled); },
  async leave(name) { await participants.get(name).room.disconnect(); },
  // Publishes the fake camera; the error's text when the server refuses it.
  async publishCamera(name) {
    const room = participants.get(name).room;
    try {
      const [track] = await createLocalTracks({ audio: false, video: { resolution: { width: 320, height: 240 } } });
      await room.localParticipant.publishTrack(track);
      return '';
    } catch (e) {
      return String(e?.message ?? e);
    }
  },
  async unpublishCamera(name) {
    const room = participants.get(name).room;
    const pub = room.localParticipant.getTrackPublication(Track.Source.Camera);
    if (pub?.track) await room.localParticipant.unpublishTrack(pub.track);
  },
  localState(name) {
    const room = participants.get(name).room;
    return { state: room.state, sid: room.localParticipant.sid,
      tracks: [...room.localParticipant.trackPublications.values()].map((p) => ({ source: p.source, muted: p.isMuted, sid: p.trackSid })) };
  },
};
setInterval(() => { for (const p of participants.values()) p.setSpeaking(); }, 100);
