/*
 * Lays out one ParticipantStreamTile per person with video, in rows of equal-width columns.
 * setPeople reuses tiles by person id and deletes the rest, then place sets each tile's geometry.
 * cells does all the arithmetic and is shared by place and heightForWidth, so the height the
 * scroll area asks for always matches where the tiles sit. Moving the grid makes every tile report
 * its shown size again.
 */
#include "ui/voice/StreamGrid.h"

#include "ui/voice/ParticipantStreamTile.h"

#include <QResizeEvent>

namespace {
constexpr int kMinColumn = 280;
constexpr int kGap = 10;
constexpr int kVerticalPad = 4;
} // namespace

StreamGrid::StreamGrid(VoiceService &voice, std::function<void(const QString &)> onFullscreen,
                       QWidget *parent)
    : QWidget(parent), m_voice(voice), m_onFullscreen(std::move(onFullscreen))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StreamGrid::setPeople(const QList<VoicePerson> &streams)
{
    m_streams = streams;
    QHash<QString, ParticipantStreamTile *> kept;
    for (const VoicePerson &person : streams) {
        // take removes each reused tile from m_tiles, so whatever is left after the loop belongs
        // to people who no longer stream, and those tiles are deleted below.
        ParticipantStreamTile *tile = m_tiles.take(person.id);
        if (tile) {
            tile->setPerson(person);
        } else {
            const QString id = person.id;
            tile = new ParticipantStreamTile(
                person, m_voice, false,
                [this, id] {
                    if (m_onFullscreen)
                        m_onFullscreen(id);
                },
                this);
            // A child added to a widget that is already visible stays hidden until it is shown
            // explicitly.
            tile->show();
        }
        kept.insert(person.id, tile);
    }
    qDeleteAll(m_tiles);
    m_tiles = kept;
    updateGeometry();
    place();
}

QList<ParticipantStreamTile *> StreamGrid::tiles() const
{
    QList<ParticipantStreamTile *> out;
    // The list follows m_streams order, not the hash's order.
    for (const VoicePerson &person : m_streams)
        out.append(m_tiles.value(person.id));
    return out;
}

QList<QRect> StreamGrid::cells(int width) const
{
    QList<QRect> out;
    // Worked example at width 600: (600+10)/290 gives 2 columns, and (600−10)/2 gives 295 pixels
    // each. Below 280 pixels, the division gives 0 columns, which is raised to 1.
    const int columns = std::max(1, (width + kGap) / (kMinColumn + kGap));
    const int columnWidth = std::max(1, (width - (columns - 1) * kGap) / columns);
    int y = kVerticalPad;
    for (qsizetype start = 0; start < m_streams.size(); start += columns) {
        int rowHeight = 0;
        // A row is as tall as its tallest tile. A camera tile beside a screen share is centred
        // vertically: with 260 and 170, it is offset (260−170)/2 = 45 pixels.
        for (qsizetype i = start; i < std::min(start + columns, m_streams.size()); ++i)
            rowHeight = std::max(rowHeight, m_streams[i].screen ? 260 : 170);
        for (qsizetype i = start; i < std::min(start + columns, m_streams.size()); ++i) {
            const int h = m_streams[i].screen ? 260 : 170;
            const int column = int(i - start);
            out.append(
                QRect(column * (columnWidth + kGap), y + (rowHeight - h) / 2, columnWidth, h));
        }
        y += rowHeight + kGap;
    }
    return out;
}

int StreamGrid::heightForWidth(int width) const
{
    const QList<QRect> all = cells(width);
    int bottom = 0;
    for (const QRect &r : all)
        bottom = std::max(bottom, r.bottom() + 1);
    return bottom + kVerticalPad;
}

QSize StreamGrid::sizeHint() const
{
    return {kMinColumn, heightForWidth(std::max(width(), kMinColumn))};
}

void StreamGrid::resizeEvent(QResizeEvent *)
{
    place();
}

void StreamGrid::moveEvent(QMoveEvent *)
{
    for (ParticipantStreamTile *tile : std::as_const(m_tiles))
        tile->reportShownSizes();
}

void StreamGrid::place()
{
    const QList<QRect> all = cells(width());
    for (qsizetype i = 0; i < m_streams.size(); ++i)
        if (ParticipantStreamTile *tile = m_tiles.value(m_streams[i].id))
            tile->setGeometry(all[i]);
    // The minimum height stops the scroll area from squeezing the grid below its content, so the
    // scroll area scrolls instead.
    setMinimumHeight(heightForWidth(width()));
}
