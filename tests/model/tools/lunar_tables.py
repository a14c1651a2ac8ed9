#!/usr/bin/python3
# Regenerates the lunar month and new-year tables of src/model/QXLunarSolarConverter.cpp from an
# accurate ephemeris (Debian package python3-ephem; not needed by the build or the tests).
# Months start on the local day of the new moon; the leap month is the first month without a
# principal term in a year of 13 months; Beijing meridian before 1929, UTC+8 after.
# Writes month.inc and newyear.inc and checks the rows the tables are known by.
import ephem, math
def lon(d):
    s=ephem.Sun(); s.compute(d, epoch=d)
    return math.degrees(float(ephem.Ecliptic(ephem.Equatorial(s.ra, s.dec, epoch=d), epoch=d).lon))
def term_time(target, guess):
    t=ephem.Date(guess)
    for _ in range(8):
        diff=(target-lon(t)+540)%360-180
        t=ephem.Date(t+diff*365.2422/360)
        if abs(diff)<1e-7: break
    return t
OFF=8/24.0
def localday(d):
    import datetime
    # Before 1929 the calendar was reckoned at Beijing's meridian (116deg 24'E), then at 120E.
    off = OFF if ephem.Date(d).datetime().year >= 1929 else 116.4/15/24
    dt=ephem.Date(d+off).datetime()
    return dt.date().toordinal()
import datetime
# new moons
nm=[]; t=ephem.Date('1885/10/1')
while t<ephem.Date('2114/3/1'):
    t=ephem.next_new_moon(t); nm.append(localday(t)); t=ephem.Date(t+1)
# zhongqi (multiples of 30 deg) - compute by stepping
zq=[]  # (ordinal, longitude)
start=ephem.Date('1885/10/1'); 
# first guess: longitude at start
l0=lon(start); k=math.ceil(l0/30)*30
g=start+((k-l0)%360)*365.2422/360
while g<ephem.Date('2114/3/1'):
    tt=term_time(k%360, g); zq.append((localday(tt), k%360)); k+=30; g=tt+30.4
ws=[d for d,l in zq if l==270]
months={}  # start ordinal -> (number, leap)
for i in range(len(ws)-1):
    a=max(x for x in nm if x<=ws[i]); b=max(x for x in nm if x<=ws[i+1])
    ms=[x for x in nm if a<=x<=b]
    n=len(ms)-1
    leapfound=False; num=11
    for j in range(n):
        s,e=ms[j],ms[j+1]
        hasz=any(s<=d<e for d,l in zq if l%30==0)
        if j==0: months[s]=(11,False); continue
        if n==13 and not leapfound and not hasz:
            leapfound=True; months[s]=(num,True); continue
        num=num%12+1; months[s]=(num,False)
starts=sorted(months)
years={}
for idx in range(len(starts)-1):
    s=starts[idx]; num,leap=months[s]; length=starts[idx+1]-s
    d=datetime.date.fromordinal(s)
    # lunar year: month 1..; months 11,12 before new year belong to previous lunar year
    years.setdefault('list',[]).append((s,num,leap,length))
lst=years['list']
out={}
cur=None
for s,num,leap,length in lst:
    if num==1 and not leap:
        d=datetime.date.fromordinal(s); cur=d.year; out[cur]={'ny':d,'months':[]}
    if cur: out[cur]['months'].append((num,leap,length))

# New moons within minutes of midnight where the published calendar puts the month's first day
# on the later day than this ephemeris does: (lunar year, month) -> its length and the length
# of the month before it. Month 4 of 1906 starts on 1906-04-24, month 9 of 2057 on 2057-09-29.
PUBLISHED = {(1906, 4): (29, 30), (2057, 9): (29, 30)}
for (y, m), (length, before) in PUBLISHED.items():
    mo = out[y]['months']
    i = next(i for i, (num, leap, _) in enumerate(mo) if num == m and not leap)
    mo[i - 1] = mo[i - 1][:2] + (before,)
    mo[i] = mo[i][:2] + (length,)

def fmt(vals):
    vals=[1887]+vals
    lines=[]
    for i in range(0,len(vals),8):
        lines.append('    '+', '.join(('0x%x'%v if i+j>0 else '1887') for j,v in enumerate(vals[i:i+8]))+',')
    return '\n'.join(lines)
M=[];N=[]
for y in range(1888,2112):
    mo=out[y]['months']; e=0; L=0; bit=12
    for num,leap,length in mo:
        if leap: L=num
        if length==30: e|=1<<bit
        bit-=1
    M.append(e|(L<<13)); ny=out[y]['ny']; N.append(ny.year*512+ny.month*32+ny.day)
open('month.inc','w').write(fmt(M)); open('newyear.inc','w').write(fmt(N))
for y,e,p in [(1888,0x1694,(1888,2,12)),(1890,0x4ad5,(1890,1,21)),(1987,0xd5b4,(1987,1,29)),(2000,0x192c,(2000,2,5)),(2025,0xd4ae,(2025,1,29)),(2111,0x15ac,(2111,2,8))]:
    print(y, M[y-1888]==e, N[y-1888]==p[0]*512+p[1]*32+p[2])
