// Paragraphs of ordinary prose, one per language the stop-word lists cover.
#pragma once

#include <string_view>

namespace tersify::testing {

// One test paragraph: code is the answer detect_language must give, and text is its input. Both
// are string_views into string literals, which live for the whole program. That lets the array
// below be constexpr and lets tests hold the views with no copy. A test that needs to extend a
// text, as DominantScriptWins does, first copies it into a std::string.
struct LanguageSample {
  // Compared for equality with LanguageGuess::code, so it must match the detector's spelling
  // exactly. None of the samples uses "und", which the detector gives for text it cannot place.
  std::string_view code;  // ISO 639-3
  // Each text is several sentences long on purpose. DetectsParagraphsWithConfidence needs a
  // confidence above 0.9, which the short texts in ShortOrAmbiguousTextIsUnsure and
  // TooFewLettersIsUndetermined never reach, so a shortened sample can make its case fail.
  std::string_view text;
};

// Twenty-five entries, one per code. DetectsParagraphsWithConfidence loops over all of them, so a
// new entry is tested with no other change. Order matters: DominantScriptWins takes entry 0 as
// English and entry 1 as Russian. Most entries describe the same committee budget meeting, so
// shared topic words cannot tell them apart. The Russian and Ukrainian entries share one story in
// the same script, as do the Chinese and Japanese ones in Han characters, so the detector must
// separate them beyond the script they use.
inline constexpr LanguageSample kLanguageSamples[] = {
    {"eng",
     "The committee met on Tuesday morning to discuss the budget for the coming year. Most of the members "
     "agreed that the city should spend more money on public transport and less on new roads. After a long "
     "debate, they decided to ask the residents what they think before making a final decision. The results "
     "of the survey will be published in the local newspaper next month."},
    {"rus",
     "Вчера вечером мы долго гуляли по старому городу и разговаривали о том, что нас ждёт в будущем. "
     "Погода была тёплой, на улицах было много людей, и в каждом кафе играла музыка. Мой друг рассказал, "
     "что собирается переехать в другую страну, потому что там ему предложили интересную работу. "
     "Я пообещал, что обязательно приеду к нему в гости следующим летом."},
    {"spa",
     "El comité se reunió el martes por la mañana para hablar del presupuesto del próximo año. La mayoría "
     "de los miembros estuvo de acuerdo en que la ciudad debería gastar más dinero en el transporte público "
     "y menos en nuevas carreteras. Después de un largo debate, decidieron preguntar a los vecinos lo que "
     "piensan antes de tomar una decisión definitiva."},
    {"por",
     "O comitê se reuniu na terça-feira de manhã para discutir o orçamento do próximo ano. A maioria dos "
     "membros concordou que a cidade deveria gastar mais dinheiro com o transporte público e menos com "
     "novas estradas. Depois de um longo debate, eles decidiram perguntar aos moradores o que eles pensam "
     "antes de tomar uma decisão final. Os resultados serão publicados no jornal."},
    {"ita",
     "Il comitato si è riunito martedì mattina per discutere il bilancio del prossimo anno. La maggior parte "
     "dei membri era d'accordo sul fatto che la città dovrebbe spendere più soldi per i trasporti pubblici e "
     "meno per le nuove strade. Dopo un lungo dibattito, hanno deciso di chiedere ai cittadini che cosa ne "
     "pensano prima di prendere una decisione definitiva."},
    {"fra",
     "Le comité s'est réuni mardi matin pour discuter du budget de l'année prochaine. La plupart des "
     "membres étaient d'accord pour dire que la ville devrait dépenser plus d'argent pour les transports "
     "publics et moins pour les nouvelles routes. Après un long débat, ils ont décidé de demander aux "
     "habitants ce qu'ils en pensent avant de prendre une décision définitive."},
    {"deu",
     "Der Ausschuss traf sich am Dienstagmorgen, um über den Haushalt für das kommende Jahr zu sprechen. "
     "Die meisten Mitglieder waren sich einig, dass die Stadt mehr Geld für den öffentlichen Nahverkehr "
     "und weniger für neue Straßen ausgeben sollte. Nach einer langen Diskussion beschlossen sie, die "
     "Bürger zu fragen, was sie davon halten, bevor sie eine endgültige Entscheidung treffen."},
    {"ukr",
     "Учора ввечері ми довго гуляли старим містом і розмовляли про те, що чекає на нас у майбутньому. "
     "Погода була теплою, на вулицях було багато людей, і в кожній кав'ярні грала музика. Мій друг "
     "розповів, що збирається переїхати до іншої країни, бо там йому запропонували цікаву роботу. "
     "Я пообіцяв, що обов'язково приїду до нього в гості наступного літа."},
    {"arb",
     "اجتمعت اللجنة صباح يوم الثلاثاء لمناقشة ميزانية العام المقبل. واتفق معظم الأعضاء على أن المدينة "
     "يجب أن تنفق المزيد من المال على النقل العام وأقل على الطرق الجديدة. وبعد نقاش طويل، قرروا أن "
     "يسألوا السكان عن رأيهم قبل اتخاذ القرار النهائي. وسيتم نشر نتائج الاستطلاع في الصحيفة المحلية "
     "في الشهر القادم."},
    {"hin",
     "समिति की बैठक मंगलवार सुबह अगले साल के बजट पर चर्चा करने के लिए हुई। अधिकांश सदस्य इस बात पर "
     "सहमत थे कि शहर को सार्वजनिक परिवहन पर अधिक पैसा खर्च करना चाहिए और नई सड़कों पर कम। लंबी बहस "
     "के बाद उन्होंने फैसला किया कि अंतिम निर्णय लेने से पहले वे निवासियों से उनकी राय पूछेंगे। "
     "सर्वेक्षण के परिणाम अगले महीने स्थानीय अखबार में प्रकाशित किए जाएंगे।"},
    {"cmn",
     "委员会星期二上午开会讨论明年的预算。大多数成员都同意，城市应该在公共交通上花更多的钱，"
     "而在修建新道路上少花一些。经过长时间的讨论，他们决定在做出最终决定之前先征求居民的意见。"
     "调查结果将在下个月的地方报纸上公布。"},
    {"jpn",
     "委員会は火曜日の朝に集まり、来年の予算について話し合いました。ほとんどのメンバーは、"
     "市が新しい道路よりも公共交通機関にもっとお金を使うべきだという意見に賛成しました。"
     "長い議論の後、最終的な決定をする前に住民の意見を聞くことにしました。"},
    {"pol",
     "Komisja zebrała się we wtorek rano, aby omówić budżet na przyszły rok. Większość członków zgodziła "
     "się, że miasto powinno wydawać więcej pieniędzy na transport publiczny, a mniej na nowe drogi. Po "
     "długiej dyskusji postanowili zapytać mieszkańców, co o tym myślą, zanim podejmą ostateczną decyzję. "
     "Wyniki ankiety zostaną opublikowane w lokalnej gazecie w przyszłym miesiącu."},
    {"kor",
     "위원회는 화요일 아침에 모여 내년 예산에 대해 논의했습니다. 대부분의 위원들은 시가 새로운 도로보다 "
     "대중교통에 더 많은 돈을 써야 한다는 데 동의했습니다. 오랜 토론 끝에 그들은 최종 결정을 내리기 "
     "전에 주민들의 의견을 묻기로 했습니다."},
    {"dan",
     "Udvalget mødtes tirsdag morgen for at drøfte budgettet for det kommende år. De fleste af "
     "medlemmerne var enige om, at kommunen burde bruge flere penge på den offentlige transport og færre "
     "på nye veje. Efter en lang debat besluttede de at spørge borgerne, hvad de mener, før de træffer en "
     "endelig beslutning. Resultaterne af undersøgelsen bliver offentliggjort i avisen."},
    {"swe",
     "Kommittén träffades på tisdagsmorgonen för att diskutera budgeten för det kommande året. De flesta "
     "av ledamöterna var överens om att staden borde lägga mer pengar på kollektivtrafiken och mindre på "
     "nya vägar. Efter en lång debatt beslutade de att fråga invånarna vad de tycker innan de fattar ett "
     "slutgiltigt beslut. Resultaten av undersökningen kommer att publiceras i tidningen."},
    {"fin",
     "Valiokunta kokoontui tiistaiaamuna keskustelemaan ensi vuoden talousarviosta. Useimmat jäsenet "
     "olivat yhtä mieltä siitä, että kaupungin pitäisi käyttää enemmän rahaa joukkoliikenteeseen ja "
     "vähemmän uusiin teihin. Pitkän keskustelun jälkeen he päättivät kysyä asukkaiden mielipidettä "
     "ennen lopullisen päätöksen tekemistä. Kyselyn tulokset julkaistaan paikallislehdessä ensi kuussa."},
    {"tur",
     "Komite gelecek yılın bütçesini görüşmek için salı sabahı toplandı. Üyelerin çoğu, şehrin yeni "
     "yollar yerine toplu taşımaya daha fazla para harcaması gerektiği konusunda hemfikirdi. Uzun bir "
     "tartışmanın ardından, son kararı vermeden önce halkın ne düşündüğünü sormaya karar verdiler. "
     "Anketin sonuçları gelecek ay yerel gazetede yayınlanacak."},
    {"nld",
     "De commissie kwam dinsdagochtend bijeen om de begroting voor het komende jaar te bespreken. De "
     "meeste leden waren het erover eens dat de stad meer geld moet uitgeven aan het openbaar vervoer en "
     "minder aan nieuwe wegen. Na een lang debat besloten zij de inwoners te vragen wat zij ervan vinden "
     "voordat zij een definitief besluit nemen. De resultaten worden volgende maand in de krant gepubliceerd."},
    {"hun",
     "A bizottság kedden reggel ülésezett, hogy megvitassa a jövő évi költségvetést. A tagok többsége "
     "egyetértett abban, hogy a városnak több pénzt kellene költenie a tömegközlekedésre, és kevesebbet "
     "az új utakra. Hosszú vita után úgy döntöttek, hogy a végső döntés előtt megkérdezik a lakosok "
     "véleményét. A felmérés eredményeit a jövő hónapban teszik közzé a helyi újságban."},
    {"ces",
     "Výbor se sešel v úterý ráno, aby projednal rozpočet na příští rok. Většina členů souhlasila s tím, "
     "že by město mělo utrácet více peněz za veřejnou dopravu a méně za nové silnice. Po dlouhé diskusi "
     "se rozhodli, že se před konečným rozhodnutím zeptají obyvatel, co si o tom myslí. Výsledky průzkumu "
     "budou zveřejněny v místních novinách příští měsíc."},
    {"ell",
     "Η επιτροπή συνεδρίασε την Τρίτη το πρωί για να συζητήσει τον προϋπολογισμό του επόμενου έτους. Τα "
     "περισσότερα μέλη συμφώνησαν ότι η πόλη πρέπει να ξοδεύει περισσότερα χρήματα για τις δημόσιες "
     "συγκοινωνίες και λιγότερα για νέους δρόμους. Μετά από μια μακρά συζήτηση, αποφάσισαν να ρωτήσουν "
     "τους κατοίκους τι πιστεύουν πριν πάρουν την τελική απόφαση."},
    {"ron",
     "Comitetul s-a întrunit marți dimineață pentru a discuta bugetul pentru anul viitor. Cei mai mulți "
     "dintre membri au fost de acord că orașul ar trebui să cheltuiască mai mulți bani pentru transportul "
     "public și mai puțini pentru drumuri noi. După o dezbatere lungă, au hotărât să îi întrebe pe "
     "locuitori ce cred înainte de a lua o decizie finală. Rezultatele vor fi publicate în ziarul local."},
    {"vie",
     "Ủy ban đã họp vào sáng thứ Ba để thảo luận về ngân sách cho năm tới. Hầu hết các thành viên đều "
     "đồng ý rằng thành phố nên chi nhiều tiền hơn cho giao thông công cộng và ít hơn cho những con đường "
     "mới. Sau một cuộc tranh luận dài, họ quyết định hỏi ý kiến của người dân trước khi đưa ra quyết "
     "định cuối cùng. Kết quả của cuộc khảo sát sẽ được đăng trên báo địa phương vào tháng sau."},
    {"ind",
     "Panitia bertemu pada hari Selasa pagi untuk membahas anggaran tahun depan. Sebagian besar anggota "
     "setuju bahwa kota harus mengeluarkan lebih banyak uang untuk transportasi umum dan lebih sedikit "
     "untuk jalan baru. Setelah perdebatan yang panjang, mereka memutuskan untuk menanyakan pendapat warga "
     "sebelum mengambil keputusan akhir. Hasil survei akan diumumkan di surat kabar setempat bulan depan."},
};

}  // namespace tersify::testing
